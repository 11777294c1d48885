#include "platform/report/render.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QSaveFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QTextBoundaryFinder>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/strings.h"
#include "platform/report/fonts.h"
#include "platform/report/pdf_text.h"
#include "platform/report/pipeline.h"
#include "platform/report/report.h"

namespace jw::report {

namespace {

QColor ToColor(Rgb c) { return QColor(int((c >> 16) & 0xFF), int((c >> 8) & 0xFF), int(c & 0xFF)); }

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

constexpr double kMeasureDpi = 1200.0;

// Decoded images by their bytes, so that a preview's refreshes, zooms and thumbnails decode
// each picture once. An entry is good only while its bytes live: a freed buffer's address
// may come back for other bytes.
QImage DecodedImage(const std::shared_ptr<const std::string>& bytes) {
    struct Entry {
        std::weak_ptr<const std::string> bytes;
        QImage image;
    };
    static std::mutex mutex;
    static std::unordered_map<const std::string*, Entry> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(bytes.get());
    if (it != cache.end() && it->second.bytes.lock() == bytes) return it->second.image;
    QImage img = QImage::fromData(reinterpret_cast<const uchar*>(bytes->data()), int(bytes->size()));
    std::erase_if(cache, [](const auto& e) { return e.second.bytes.expired(); });
    if (cache.size() >= 64) cache.clear();
    cache[bytes.get()] = Entry{bytes, img};
    return img;
}

}  // namespace

QFont ToQFont(const FontSpec& f) {
    // The last font asked for: a page asks for the same few fonts over and over.
    thread_local FontSpec lastSpec;
    thread_local QFont lastFont;
    thread_local bool have = false;
    if (have && lastSpec == f) return lastFont;
    const FaceChoice face = ChooseFace(f.name);
    QFont q;
    // Thai that a Latin face lacks falls back to a Thai face of the same build.
    q.setFamilies({Q(face.family), QStringLiteral("Loma"), QStringLiteral("Sawasdee")});
    q.setPointSizeF((f.size > 0 ? f.size : 10) * face.sizeScale);
    if (face.stretch != 100) q.setStretch(face.stretch);
    q.setBold(f.bold);
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    q.setStrikeOut(f.strikeOut);
    // Outlines without hinting keep widths the same at every resolution (preview, PDF, printer).
    q.setHintingPreference(QFont::PreferNoHinting);
    q.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::ForceOutline));
    // A letter spacing that is not zero turns off Latin ligatures ("fi" would come out of a PDF
    // as one character a reader cannot search for); 1/50 of a device pixel changes nothing visible.
    q.setLetterSpacing(QFont::AbsoluteSpacing, 0.02);
    lastSpec = f;
    lastFont = q;
    have = true;
    return q;
}

struct QtTextMeasurer::Impl {
    QImage device{1, 1, QImage::Format_ARGB32};
    struct Key {
        FontSpec f;
        bool operator==(const Key& o) const { return f == o.f; }
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string>()(k.f.name) ^ std::hash<double>()(k.f.size) ^ (k.f.bold ? 7 : 0) ^
                   (k.f.italic ? 13 : 0);
        }
    };
    std::unordered_map<Key, std::unique_ptr<QFontMetricsF>, KeyHash> metrics;
    QFontMetricsF& Of(const FontSpec& f) {
        auto& m = metrics[Key{f}];
        if (!m) m = std::make_unique<QFontMetricsF>(ToQFont(f), &device);
        return *m;
    }
};

QtTextMeasurer::QtTextMeasurer() : d_(new Impl) {
    const int dpm = int(kMeasureDpi / 0.0254 + 0.5);
    d_->device.setDotsPerMeterX(dpm);
    d_->device.setDotsPerMeterY(dpm);
}

QtTextMeasurer::~QtTextMeasurer() { delete d_; }

Mm QtTextMeasurer::TextWidth(const FontSpec& font, std::string_view text) {
    double px = d_->Of(font).horizontalAdvance(Q(text));
    return Mm(px / kMeasureDpi * 25400.0 + 0.5);
}

Mm QtTextMeasurer::LineHeight(const FontSpec& font) {
    double px = d_->Of(font).height();
    return Mm(px / kMeasureDpi * 25400.0 + 0.5);
}

std::vector<std::size_t> QtTextMeasurer::BreakPoints(std::string_view text) {
    // Qt's line breaking knows Thai words (no blanks between them).
    QString s = Q(text);
    QTextBoundaryFinder f(QTextBoundaryFinder::Line, s);
    std::vector<std::size_t> out;
    // Map UTF-16 positions to UTF-8 byte offsets.
    std::vector<std::size_t> bytes(std::size_t(s.size()) + 1, 0);
    std::size_t b = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        bytes[std::size_t(i)] = b;
        char32_t c = s[i].unicode();
        if (s[i].isHighSurrogate() && i + 1 < s.size()) {
            bytes[std::size_t(i + 1)] = b;
            b += 4;
            ++i;
            continue;
        }
        b += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    }
    bytes[std::size_t(s.size())] = b;
    for (qsizetype p = f.toNextBoundary(); p > 0 && p < s.size(); p = f.toNextBoundary()) out.push_back(bytes[std::size_t(p)]);
    return out;
}

std::unique_ptr<TextMeasurer> MakeDefaultMeasurer() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::make_unique<QtTextMeasurer>();
    return std::make_unique<FixedMeasurer>();
}

namespace {

// Draws one page; with marks, each text is bracketed by the markers of its ActualText (PDF).
void DrawPage(QPainter& p, const Page& page, std::vector<std::string>* marks) {
    const double dpiX = p.device()->logicalDpiX(), dpiY = p.device()->logicalDpiY();
    auto X = [&](Mm v) { return double(v) / 25400.0 * dpiX; };
    auto Y = [&](Mm v) { return double(v) / 25400.0 * dpiY; };
    auto R = [&](const Box& b) { return QRectF(X(b.x), Y(b.y), X(b.w), Y(b.h)); };
    auto PenPx = [&](double pt) { return pt / 72.0 * dpiX; };
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const auto& item : page.items) {
        if (auto* t = std::get_if<TextItem>(&item)) {
            if (t->text.empty()) continue;
            p.setFont(ToQFont(t->font));
            p.setPen(ToColor(t->font.color));
            int align = Qt::AlignTop | (t->align == Align::Center ? Qt::AlignHCenter
                                        : t->align == Align::Right ? Qt::AlignRight : Qt::AlignLeft);
            // Only texts whose glyphs a reader would map back wrongly get a span of their own.
            const bool mark = marks && pdftext::NeedsActualText(t->text);
            if (mark) pdftext::DrawMarker(p, marks->size(), true);
            const QRectF clip = R(Box{t->box.x + t->clip.x, t->box.y + t->clip.y, t->clip.w, t->clip.h});
            if (!t->clipped) {
                p.drawText(R(t->box), align | Qt::TextDontClip | Qt::TextSingleLine, Q(t->text));
            } else if (t->clip.x == 0 && t->clip.w == t->box.w && t->clip.y == 0 && t->clip.h >= t->box.h) {
                // The line in its component's rectangle: Qt clips only a text that does not fit.
                p.drawText(clip, align | Qt::TextSingleLine, Q(t->text));
            } else {
                p.save();
                p.setClipRect(clip, Qt::IntersectClip);
                p.drawText(R(t->box), align | Qt::TextDontClip | Qt::TextSingleLine, Q(t->text));
                p.restore();
            }
            if (mark) {
                pdftext::DrawMarker(p, marks->size(), false);
                marks->push_back(t->text);
            }
        } else if (auto* l = std::get_if<LineItem>(&item)) {
            QPen pen(ToColor(l->color));
            pen.setWidthF(PenPx(l->width));
            p.setPen(pen);
            p.drawLine(QPointF(X(l->x1), Y(l->y1)), QPointF(X(l->x2), Y(l->y2)));
        } else if (auto* r = std::get_if<RectItem>(&item)) {
            if (r->penClear) {
                p.setPen(Qt::NoPen);
            } else {
                QPen pen(ToColor(r->penColor));
                pen.setWidthF(PenPx(r->penWidth));
                p.setPen(pen);
            }
            p.setBrush(r->brushClear ? QBrush(Qt::NoBrush) : QBrush(ToColor(r->brushColor)));
            QRectF rect = R(r->box);
            if (r->shape == ShapeType::Circle || r->shape == ShapeType::Square || r->shape == ShapeType::RoundSquare) {
                double s = std::min(rect.width(), rect.height());
                rect = QRectF(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
            }
            switch (r->shape) {
                case ShapeType::Ellipse: case ShapeType::Circle: p.drawEllipse(rect); break;
                case ShapeType::RoundRect: case ShapeType::RoundSquare:
                    p.drawRoundedRect(rect, 25, 25, Qt::RelativeSize);
                    break;
                default:
                    // Filled rectangles without a pen (bars, backgrounds) draw without seams.
                    if (r->penClear) p.fillRect(rect, p.brush());
                    else p.drawRect(rect);
            }
            p.setBrush(Qt::NoBrush);
        } else if (auto* im = std::get_if<ImageItem>(&item)) {
            QImage img = DecodedImage(im->bytes);
            if (img.isNull()) continue;
            QRectF box = R(im->box);
            QRectF target;
            if (im->stretch) {
                QSizeF s = img.size();
                s.scale(box.size(), im->maintainAspect ? Qt::KeepAspectRatio : Qt::IgnoreAspectRatio);
                target = QRectF(box.topLeft(), s);
            } else {
                double idpi = img.dotsPerMeterX() > 0 ? img.dotsPerMeterX() * 0.0254 : 96.0;
                target = QRectF(box.topLeft(), QSizeF(img.width() / idpi * dpiX, img.height() / idpi * dpiY));
            }
            if (im->center) target.moveCenter(box.center());
            p.save();
            p.setClipRect(box);
            p.drawImage(target, img);
            p.restore();
        }
    }
    p.restore();
}

}  // namespace

void RenderPage(QPainter& p, const Page& page) { DrawPage(p, page, nullptr); }

namespace {

void Render(const Document& doc, QPagedPaintDevice& device, int fromPage, int toPage, std::vector<std::string>* marks) {
    if (doc.pages.empty()) return;
    int last = toPage > 0 ? std::min<int>(toPage, int(doc.pages.size())) : int(doc.pages.size());
    int first = std::max(1, fromPage);
    QPainter p;
    bool started = false;
    for (int i = first; i <= last; ++i) {
        const Page& page = doc.pages[std::size_t(i - 1)];
        if (!started) {
            device.setPageSize(QPageSize(QSizeF(page.width / 1000.0, page.height / 1000.0), QPageSize::Millimeter));
            device.setPageMargins(QMarginsF(0, 0, 0, 0));
            if (!p.begin(&device)) throw ReportError("Cannot start printing");
            started = true;
        } else {
            device.setPageSize(QPageSize(QSizeF(page.width / 1000.0, page.height / 1000.0), QPageSize::Millimeter));
            if (!device.newPage()) throw ReportError("Cannot start a new page");
        }
        DrawPage(p, page, marks);
    }
    p.end();
}

}  // namespace

void RenderDocument(const Document& doc, QPagedPaintDevice& device, int fromPage, int toPage) {
    // A printer that prints to a PDF file gets the same text layer as WritePdf's files.
    auto* printer = dynamic_cast<QPrinter*>(&device);
    const bool pdf = printer && printer->outputFormat() == QPrinter::PdfFormat && !printer->outputFileName().isEmpty();
    std::vector<std::string> marks;
    Render(doc, device, fromPage, toPage, pdf ? &marks : nullptr);
    if (pdf) pdftext::AddActualText(printer->outputFileName().toStdString(), marks);
}

void WritePdf(const Document& doc, const std::string& path) {
    // Written in memory, given its text layer there, then stored in one write.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    std::vector<std::string> marks;
    {
        QPdfWriter w(&buffer);
        w.setResolution(1200);
        w.setTitle(Q(doc.title));
        w.setCreator("Jabwell");
        if (doc.pages.empty()) {
            // An empty report still gives a valid file: one blank page.
            QPainter p;
            if (!p.begin(&w)) throw ReportError("Cannot write PDF file " + path);
            p.end();
        } else {
            try {
                Render(doc, w, 1, 0, &marks);
            } catch (const ReportError&) {
                throw ReportError("Cannot write PDF file " + path);
            }
        }
    }
    std::string bytes = buffer.data().toStdString();
    pdftext::AddActualText(bytes, marks);
    QSaveFile out(QString::fromStdString(path));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) ||
        !out.commit())
        throw ReportError("Cannot write PDF file " + path);
}

}  // namespace jw::report
