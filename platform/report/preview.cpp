/*
 * Shows a generated Document in a modal preview dialog, prints it, saves it as PDF, and generates
 * a report behind a cancellable busy window. Every page is drawn to a QImage at a resolution that
 * Dpi derives from zoom_: 0 for whole page, -1 for page width, otherwise a percent of 96 dpi.
 * Refresh paints the current page with search highlights on top. Navigation, zoom and search all
 * end in Refresh through the shared state page_, zoom_, shownDpi_, matches_ and currentMatch_.
 * Page sizes convert at 25400 units to the inch, and thumbnails are drawn only as they scroll into
 * view.
 */
#include "platform/report/preview.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

#include "platform/report/render.h"
#include "platform/script/host.h"
#include "platform/ui/placement.h"

namespace jw::report {

namespace {
// Resolution of 100% zoom.
constexpr double kScreenDpi = 96.0;
// Zoom presets for the zoom box and ZoomStep, which relies on their ascending order.
constexpr int kPercents[] = {25, 50, 75, 100, 125, 150, 200, 300, 400};
// The zoom chosen last, where the next preview opens.
int g_lastZoom = 0;
}  // namespace

// Builds the tool bar, thumbnail column and scroll view, then wires them: widgets and shortcuts
// only call ShowPage, SetZoom, Find or FindNext, which redraw. zoom_ starts at the last zoom
// chosen in any preview, 0 (whole page) on first use.
PreviewWindow::PreviewWindow(const Document& doc, const PrintSettings& settings, QWidget* parent)
    : QDialog(parent), doc_(doc), settings_(settings), zoom_(g_lastZoom) {
    setWindowTitle(doc.title.empty() ? QStringLiteral("Print Preview")
                                     : QStringLiteral("Print Preview - ") + QString::fromStdString(doc.title));
    setModal(true);
    resize(1000, 760);
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    print_ = new QPushButton(tr("Print"), this);
    savePdf_ = new QPushButton(tr("Save as PDF"), this);
    savePdf_->setObjectName("savePdf");
    auto button = [&](const QString& text, auto fn) {
        auto* b = new QToolButton(this);
        b->setText(text);
        connect(b, &QToolButton::clicked, this, fn);
        bar->addWidget(b);
        return b;
    };
    bar->addWidget(print_);
    bar->addWidget(savePdf_);
    button(QStringLiteral("|<"), [this] { ShowPage(1); })->setObjectName("firstPage");
    button(QStringLiteral("<"), [this] { ShowPage(page_ - 1); })->setObjectName("priorPage");
    pageEdit_ = new QSpinBox(this);
    // The spin box needs a non-empty range even for a document with no pages.
    pageEdit_->setRange(1, std::max<int>(1, int(doc.pages.size())));
    bar->addWidget(pageEdit_);
    count_ = new QLabel(QStringLiteral("/ %1").arg(doc.pages.size()), this);
    bar->addWidget(count_);
    button(QStringLiteral(">"), [this] { ShowPage(page_ + 1); })->setObjectName("nextPage");
    button(QStringLiteral(">|"), [this] { ShowPage(int(doc_.pages.size())); })->setObjectName("lastPage");
    zoomBox_ = new QComboBox(this);
    // Item data holds the zoom_ code: 0 whole page, -1 page width, otherwise the percent.
    zoomBox_->addItem(tr("Whole page"), 0);
    zoomBox_->addItem(tr("Page width"), -1);
    for (int z : kPercents) zoomBox_->addItem(QStringLiteral("%1%").arg(z), z);
    bar->addWidget(zoomBox_);
    findEdit_ = new QLineEdit(this);
    findEdit_->setObjectName("findEdit");
    findEdit_->setPlaceholderText(tr("Find"));
    findEdit_->setClearButtonEnabled(true);
    findEdit_->setMaximumWidth(220);
    bar->addWidget(findEdit_);
    findCount_ = new QLabel(this);
    bar->addWidget(findCount_);
    bar->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    close->setAutoDefault(false);
    print_->setAutoDefault(false);
    savePdf_->setAutoDefault(false);
    bar->addWidget(close);
    top->addLayout(bar);

    auto* body = new QHBoxLayout;
    thumbs_ = new QListWidget(this);
    // One column of pages, top to bottom, whatever their number.
    thumbs_->setViewMode(QListView::IconMode);
    thumbs_->setFlow(QListView::TopToBottom);
    thumbs_->setWrapping(false);
    thumbs_->setIconSize(QSize(96, 128));
    thumbs_->setGridSize(QSize(112, 152));  // items keep their place while icons are drawn
    thumbs_->setFixedWidth(140);
    thumbs_->setMovement(QListView::Static);
    thumbs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Items start without icons; DrawThumbnails fills them in.
    for (std::size_t i = 0; i < doc.pages.size(); ++i) thumbs_->addItem(new QListWidgetItem(QString::number(i + 1)));
    // Thumbnails are drawn as they come into view, so long reports open at once.
    connect(thumbs_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { DrawThumbnails(); });
    body->addWidget(thumbs_);
    scroll_ = new QScrollArea(this);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setBackgroundRole(QPalette::Dark);
    view_ = new QLabel;
    view_->setObjectName("pageView");
    scroll_->setWidget(view_);
    // The filter sees wheel events before the scroll area, for Ctrl+wheel zoom.
    scroll_->viewport()->installEventFilter(this);
    body->addWidget(scroll_, 1);
    top->addLayout(body, 1);

    connect(print_, &QPushButton::clicked, this, &PreviewWindow::Print);
    connect(savePdf_, &QPushButton::clicked, this, [this] { SaveAsPdf(); });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(pageEdit_, &QSpinBox::valueChanged, this, [this](int v) { ShowPage(v); });
    connect(zoomBox_, &QComboBox::currentIndexChanged, this, [this](int i) { SetZoom(zoomBox_->itemData(i).toInt()); });
    // row is -1 when the list has no current row, which must not move the page.
    connect(thumbs_, &QListWidget::currentRowChanged, this, [this](int row) { if (row >= 0) ShowPage(row + 1); });
    // Each change of the text searches again; Enter moves to the next match.
    connect(findEdit_, &QLineEdit::textChanged, this, [this](const QString& t) { Find(t); });
    connect(findEdit_, &QLineEdit::returnPressed, this, [this] { FindNext(1); });

    // Shortcuts win over the keys of the focused view (a scroll area would scroll by a screen);
    // an editor's own keys (Home and End in the find box) stay the editor's.
    auto key = [this](const QKeySequence& k, auto fn) {
        auto* s = new QShortcut(k, this);
        s->setContext(Qt::WindowShortcut);
        connect(s, &QShortcut::activated, this, fn);
    };
    key(QKeySequence(Qt::Key_PageDown), [this] { ShowPage(page_ + 1); });
    key(QKeySequence(Qt::Key_PageUp), [this] { ShowPage(page_ - 1); });
    key(QKeySequence(Qt::Key_Home), [this] { ShowPage(1); });
    key(QKeySequence(Qt::Key_End), [this] { ShowPage(int(doc_.pages.size())); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Home), [this] { ShowPage(1); });
    key(QKeySequence(Qt::CTRL | Qt::Key_End), [this] { ShowPage(int(doc_.pages.size())); });
    key(QKeySequence(Qt::CTRL | Qt::Key_P), [this] { Print(); });
    key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { findEdit_->setFocus(); findEdit_->selectAll(); });
    key(QKeySequence(Qt::Key_F3), [this] { FindNext(1); });
    key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { FindNext(-1); });
    // Ctrl+= and Ctrl+Shift+= zoom in too, for keyboards where plus needs Shift.
    for (auto k : {Qt::CTRL | Qt::Key_Plus, Qt::CTRL | Qt::Key_Equal, Qt::CTRL | Qt::SHIFT | Qt::Key_Equal})
        key(QKeySequence(k), [this] { ZoomStep(1); });
    key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { ZoomStep(-1); });
    // Selects the entry for the starting zoom without firing currentIndexChanged.
    SyncZoomBox();
    scroll_->setFocus();
}

// Renders page (1-based) onto a white image sized from the page: at 96 dpi a width of 210000 units
// (8.27 in) gives 794 px, and each side is at least 1 px. Out of range gives a null image. Dots
// per metre are set so the painted device reports dpi.
QImage PreviewWindow::PageImage(int page, double dpi) const {
    if (page < 1 || page > int(doc_.pages.size())) return {};
    const Page& pg = doc_.pages[std::size_t(page - 1)];
    QImage img(std::max(1, int(pg.width / 25400.0 * dpi + 0.5)), std::max(1, int(pg.height / 25400.0 * dpi + 0.5)),
               QImage::Format_RGB32);
    const int dpm = int(dpi / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    img.fill(Qt::white);
    QPainter p(&img);
    RenderPage(p, pg);
    return img;
}

// Draws icons at 12 dpi for items within 200 px above or below the visible area; drawn items are
// skipped, and the loop stops at the first item past the band, since items run top to bottom.
void PreviewWindow::DrawThumbnails() {
    const QRect view = thumbs_->viewport()->rect();
    for (int i = 0; i < thumbs_->count(); ++i) {
        QListWidgetItem* item = thumbs_->item(i);
        if (!item->icon().isNull()) continue;
        QRect r = thumbs_->visualItemRect(item);
        if (r.bottom() < view.top() - 200) continue;
        if (r.top() > view.bottom() + 200) break;
        item->setIcon(QIcon(QPixmap::fromImage(PageImage(i + 1, 12))));
    }
}

// Ctrl+wheel zooms one preset per event and is consumed even without a vertical part, so the view
// never scrolls while Ctrl is held.
bool PreviewWindow::eventFilter(QObject* o, QEvent* e) {
    if (o == scroll_->viewport() && e->type() == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(e);
        if (w->modifiers() & Qt::ControlModifier) {
            const int dy = w->angleDelta().y();
            if (dy != 0) ZoomStep(dy > 0 ? 1 : -1);
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

// Clamps to the document; asking for the shown page again does nothing unless nothing has been
// drawn yet.
void PreviewWindow::ShowPage(int page) {
    if (doc_.pages.empty()) return;
    page = std::clamp(page, 1, int(doc_.pages.size()));
    if (page == page_ && !view_->pixmap().isNull()) return;
    page_ = page;
    Refresh();
}

// Also becomes the zoom that the next preview opens with.
void PreviewWindow::SetZoom(int percent) {
    zoom_ = percent;
    g_lastZoom = percent;
    SyncZoomBox();
    Refresh();
}

// Signals are blocked so selecting the entry does not call SetZoom again; a zoom without an entry
// gets one appended.
void PreviewWindow::SyncZoomBox() {
    QSignalBlocker b(zoomBox_);
    int i = zoomBox_->findData(zoom_);
    if (i < 0) {
        zoomBox_->addItem(QStringLiteral("%1%").arg(zoom_), zoom_);
        i = zoomBox_->count() - 1;
    }
    zoomBox_->setCurrentIndex(i);
}

double PreviewWindow::Dpi() const {
    if (doc_.pages.empty()) return kScreenDpi;
    const Page& pg = doc_.pages[std::size_t(page_ - 1)];
    QSize avail = scroll_->viewport()->size() - QSize(8, 8);
    double wInch = std::max(1.0, double(pg.width)) / 25400.0, hInch = std::max(1.0, double(pg.height)) / 25400.0;
    if (zoom_ == 0) return std::max(8.0, std::min(avail.width() / wInch, avail.height() / hInch));
    if (zoom_ < 0) return std::max(8.0, avail.width() / wInch);
    return kScreenDpi * zoom_ / 100.0;
}

// Percent of 96 dpi at which the page was last drawn, fit modes included.
double PreviewWindow::ShownPercent() const { return shownDpi_ / kScreenDpi * 100.0; }

// Steps from the present resolution, so it also works from a fit mode: at 54.5 dpi (56.8%) up
// gives 75 and down 50. The 0.5 margin skips a preset equal to the present zoom; past either end
// it stays at 400 or 25.
void PreviewWindow::ZoomStep(int direction) {
    const double now = Dpi() / kScreenDpi * 100.0;
    int next = direction > 0 ? kPercents[std::size(kPercents) - 1] : kPercents[0];
    if (direction > 0) {
        for (int z : kPercents)
            if (z > now + 0.5) { next = z; break; }
    } else {
        for (auto it = std::rbegin(kPercents); it != std::rend(kPercents); ++it)
            if (*it < now - 0.5) { next = *it; break; }
    }
    SetZoom(next);
}

// Only fit modes depend on the viewport size; thumbnails are checked again since more may now be
// visible.
void PreviewWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (zoom_ <= 0) Refresh();
    DrawThumbnails();
}

void PreviewWindow::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The view has its size only now: a fit drawn before would be a stamp.
    Refresh();
    DrawThumbnails();
}

// Draws the current page at Dpi, keeps that resolution for MatchRects and ShownPercent, and
// overlays match rectangles: the current match orange, the others yellow.
void PreviewWindow::Refresh() {
    if (doc_.pages.empty()) {
        view_->setText(tr("No pages"));
        return;
    }
    shownDpi_ = Dpi();
    QImage img = PageImage(page_, shownDpi_);
    const auto rects = MatchRects();
    if (!rects.empty()) {
        QPainter p(&img);
        for (std::size_t i = 0; i < rects.size(); ++i) {
            // rects lists this page's matches in order, so the current one sits at the index equal
            // to the number of this page's matches before currentMatch_.
            const bool current = currentMatch_ >= 0 && matches_[std::size_t(currentMatch_)].page == page_ &&
                                 i == std::size_t(std::count_if(matches_.begin(), matches_.begin() + currentMatch_,
                                                                [&](const Match& m) { return m.page == page_; }));
            p.fillRect(rects[i], current ? QColor(255, 140, 0, 110) : QColor(255, 230, 0, 110));
        }
    }
    view_->setPixmap(QPixmap::fromImage(img));
    view_->resize(view_->pixmap().size());
    // Blocked so that updating the spin box and list does not call ShowPage back.
    QSignalBlocker b1(pageEdit_), b2(thumbs_);
    pageEdit_->setValue(page_);
    thumbs_->setCurrentRow(page_ - 1);
}

// Collects every case-insensitive, non-overlapping occurrence in each text item (searching "aa" in
// "aaaa" finds 0 and 2), with positions in QString UTF-16 units.
void PreviewWindow::Find(const QString& text) {
    matches_.clear();
    currentMatch_ = -1;
    if (!text.isEmpty()) {
        for (std::size_t pi = 0; pi < doc_.pages.size(); ++pi) {
            const auto& items = doc_.pages[pi].items;
            for (std::size_t k = 0; k < items.size(); ++k) {
                const auto* t = std::get_if<TextItem>(&items[k]);
                if (!t || t->text.empty()) continue;
                const QString s = QString::fromStdString(t->text);
                for (qsizetype at = s.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
                     at = s.indexOf(text, at + text.size(), Qt::CaseInsensitive))
                    matches_.push_back({int(pi) + 1, k, int(at), int(text.size())});
            }
        }
    }
    findCount_->setText(text.isEmpty() ? QString() : matches_.empty() ? tr("not found") : tr("%1 found").arg(matches_.size()));
    if (!matches_.empty()) {
        // The first match on this page or after it.
        currentMatch_ = 0;
        for (std::size_t i = 0; i < matches_.size(); ++i)
            if (matches_[i].page >= page_) { currentMatch_ = int(i); break; }
        page_ = matches_[std::size_t(currentMatch_)].page;
    }
    Refresh();
}

// Moves to the next or previous match, wrapping: with 3 matches, -1 from match 0 gives ((-1 % 3) +
// 3) % 3 = 2.
void PreviewWindow::FindNext(int direction) {
    if (matches_.empty()) return;
    const int n = int(matches_.size());
    currentMatch_ = ((currentMatch_ + (direction >= 0 ? 1 : -1)) % n + n) % n;
    page_ = matches_[std::size_t(currentMatch_)].page;
    Refresh();
}

// Page of the current match, 0 when there is none.
int PreviewWindow::MatchPage() const {
    return currentMatch_ >= 0 ? matches_[std::size_t(currentMatch_)].page : 0;
}

// Rectangles in image pixels at shownDpi_ for this page's matches, measured with font metrics on a
// 1x1 image of that resolution. A match's x starts where the alignment puts the whole text in its
// box, and its height is at least one line of the font.
std::vector<QRectF> PreviewWindow::MatchRects() const {
    std::vector<QRectF> out;
    if (matches_.empty() || doc_.pages.empty()) return out;
    const double dpi = shownDpi_;
    QImage device(1, 1, QImage::Format_RGB32);
    device.setDotsPerMeterX(int(dpi / 0.0254 + 0.5));
    device.setDotsPerMeterY(int(dpi / 0.0254 + 0.5));
    const Page& pg = doc_.pages[std::size_t(page_ - 1)];
    auto px = [&](Mm v) { return double(v) / 25400.0 * dpi; };
    for (const Match& m : matches_) {
        if (m.page != page_) continue;
        const auto& t = std::get<TextItem>(pg.items[m.item]);
        QFontMetricsF fm(ToQFont(t.font), &device);
        const QString s = QString::fromStdString(t.text);
        const double full = fm.horizontalAdvance(s);
        const double before = fm.horizontalAdvance(s.left(m.from));
        const double width = fm.horizontalAdvance(s.left(m.from + m.length)) - before;
        double x = px(t.box.x);
        if (t.align == Align::Center) x += (px(t.box.w) - full) / 2;
        else if (t.align == Align::Right) x += px(t.box.w) - full;
        out.emplace_back(x + before, px(t.box.y), width, std::max(px(t.box.h), fm.height()));
    }
    return out;
}

// Default save path: the title with characters unfit for file names replaced by "_", or "Report"
// when that leaves nothing usable, in the folder of DefaultReportFile.
QString PreviewWindow::DefaultPdfFile() const {
    QString name = QString::fromStdString(doc_.title).trimmed();
    for (QChar& c : name)
        if (c == '/' || c == '\\' || c.unicode() < 32 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            c = '_';
    if (name.isEmpty() || name == "." || name == "..") name = QStringLiteral("Report");
    const QString docs = QFileInfo(QString::fromStdString(DefaultReportFile())).absolutePath();
    return docs + "/" + name + ".pdf";
}

// Creates the default folder first so the dialog can open in it. Returns false on cancel, or when
// WritePdf raises ReportError, which is shown; other exceptions pass through.
bool PreviewWindow::SaveAsPdf() {
    const QString def = DefaultPdfFile();
    QDir().mkpath(QFileInfo(def).absolutePath());
    QFileDialog dlg(this, tr("Save as PDF"), QFileInfo(def).absolutePath(), tr("PDF files (*.pdf)"));
    dlg.setObjectName("savePdfDialog");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setDefaultSuffix(QStringLiteral("pdf"));
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.selectFile(def);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    const QString file = dlg.selectedFiles().first();
    try {
        WritePdf(doc_, file.toStdString());
    } catch (const ReportError& e) {
        QMessageBox::warning(this, windowTitle(), QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

// Without printers and with printing to file allowed, output goes to a PDF at the text file name
// or the default report file, whose folder is created. With the dialog off, nothing is asked and
// every page is printed.
void PreviewWindow::Print() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QString::fromStdString(doc_.title));
    printer.setFromTo(1, int(doc_.pages.size()));
    std::string file = settings_.textFileName.empty() ? DefaultReportFile() : settings_.textFileName;
    // Without a printer the dialog offers the file; its default is the documents folder's PDF.
    if (settings_.allowPrintToFile && QPrinterInfo::availablePrinters().isEmpty()) {
        QDir().mkpath(QFileInfo(QString::fromStdString(file)).absolutePath());
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(file));
    }
    QPrintDialog dlg(&printer, this);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, settings_.allowPrintToFile);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, true);
    if (settings_.showPrintDialog && dlg.exec() != QDialog::Accepted) return;
    int from = 1, to = int(doc_.pages.size());
    // A page range or the current page narrows from..to; otherwise all pages are printed.
    if (printer.printRange() == QPrinter::PageRange) { from = printer.fromPage(); to = printer.toPage(); }
    if (printer.printRange() == QPrinter::CurrentPage) from = to = page_;
    RenderDocument(doc_, printer, from, to);
}

// With JW_PREVIEW_PDF set and not empty, the document is written to that PDF file and no window
// opens.
void ShowPreview(const Document& doc, const PrintSettings& settings, QWidget* parent) {
    if (const char* pdf = std::getenv("JW_PREVIEW_PDF"); pdf && *pdf) {
        WritePdf(doc, pdf);
        return;
    }
    PreviewWindow w(doc, settings, parent);
    AttachToOwner(&w);
    w.exec();
}

// Without a QApplication the report is generated directly. Otherwise the callback given to
// SetInterrupt polls the GUI and turns Cancel into HostFatal, which this function rethrows as
// ReportError.
Document GenerateWithCancel(Report& report, QWidget* parent) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return report.Generate();
    // The busy window shows once the report's code has run a while; from then on the events are
    // seen between its statements. The window is modal: nothing else can be started meanwhile.
    QProgressDialog busy(QObject::tr("Preparing the report..."), QObject::tr("Cancel"), 0, 0, parent);
    busy.setWindowModality(Qt::ApplicationModal);
    busy.setMinimumDuration(0);
    busy.setAutoReset(false);
    busy.setAutoClose(false);
    // reset and hide keep the dialog hidden; only the callback shows it.
    busy.reset();
    busy.hide();
    AttachToOwner(&busy, parent);
    QElapsedTimer started, polled;
    started.start();
    polled.start();
    unsigned steps = 0;
    bool cancelled = false;
    report.SetInterrupt([&] {
        // Does real work only on every 1024th call and at most every 30 ms, so most calls cost a
        // counter check.
        if ((++steps & 1023) != 0 || polled.elapsed() < 30) return;
        polled.restart();
        // Code that ends soon never lets another event in.
        if (!busy.isVisible()) {
            // The window appears only after 400 ms of generation.
            if (started.elapsed() < 400) return;
            busy.show();
            busy.raise();
        }
        QCoreApplication::processEvents();
        if (busy.wasCanceled()) {
            cancelled = true;
            // Thrown from inside the report's code so that it unwinds.
            throw HostFatal("the report's script was stopped");
        }
    });
    // Removes the callback on every exit, since it refers to locals of this frame.
    struct Unset {
        Report& r;
        ~Unset() { r.SetInterrupt({}); }
    } unset{report};
    try {
        return report.Generate();
    } catch (const std::exception&) {
        // Any exception after a cancel becomes the cancel's ReportError; others pass unchanged.
        if (cancelled) throw ReportError("the report's script was stopped");
        throw;
    }
}

// Generates, then previews with the report's print settings; a cancel's ReportError propagates and
// no preview opens.
void PreviewReport(Report& report, QWidget* parent) {
    Document doc = GenerateWithCancel(report, parent);
    ShowPreview(doc, report.settings, parent);
}

}  // namespace jw::report
