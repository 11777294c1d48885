#include "platform/report/preview.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

#include "platform/report/render.h"
#include "platform/ui/placement.h"

namespace jw::report {

namespace {
constexpr double kScreenDpi = 96.0;
}

PreviewWindow::PreviewWindow(const Document& doc, const PrintSettings& settings, QWidget* parent)
    : QDialog(parent), doc_(doc), settings_(settings) {
    setWindowTitle(doc.title.empty() ? QStringLiteral("Print Preview")
                                     : QStringLiteral("Print Preview - ") + QString::fromStdString(doc.title));
    setModal(true);
    resize(1000, 760);
    auto* top = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    print_ = new QPushButton(tr("Print"), this);
    auto button = [&](const QString& text, auto fn) {
        auto* b = new QToolButton(this);
        b->setText(text);
        connect(b, &QToolButton::clicked, this, fn);
        bar->addWidget(b);
        return b;
    };
    bar->addWidget(print_);
    button(QStringLiteral("|<"), [this] { ShowPage(1); })->setObjectName("firstPage");
    button(QStringLiteral("<"), [this] { ShowPage(page_ - 1); })->setObjectName("priorPage");
    pageEdit_ = new QSpinBox(this);
    pageEdit_->setRange(1, std::max<int>(1, int(doc.pages.size())));
    bar->addWidget(pageEdit_);
    count_ = new QLabel(QStringLiteral("/ %1").arg(doc.pages.size()), this);
    bar->addWidget(count_);
    button(QStringLiteral(">"), [this] { ShowPage(page_ + 1); })->setObjectName("nextPage");
    button(QStringLiteral(">|"), [this] { ShowPage(int(doc_.pages.size())); })->setObjectName("lastPage");
    zoomBox_ = new QComboBox(this);
    zoomBox_->addItem(tr("Whole page"), 0);
    zoomBox_->addItem(tr("Page width"), -1);
    for (int z : {50, 75, 100, 150, 200}) zoomBox_->addItem(QStringLiteral("%1%").arg(z), z);
    bar->addWidget(zoomBox_);
    bar->addStretch();
    auto* close = new QPushButton(tr("Close"), this);
    bar->addWidget(close);
    top->addLayout(bar);

    auto* body = new QHBoxLayout;
    thumbs_ = new QListWidget(this);
    thumbs_->setViewMode(QListView::IconMode);
    thumbs_->setFlow(QListView::TopToBottom);
    thumbs_->setIconSize(QSize(96, 128));
    thumbs_->setGridSize(QSize(112, 152));  // items keep their place while icons are drawn
    thumbs_->setFixedWidth(140);
    thumbs_->setMovement(QListView::Static);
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
    body->addWidget(scroll_, 1);
    top->addLayout(body, 1);

    connect(print_, &QPushButton::clicked, this, &PreviewWindow::Print);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(pageEdit_, &QSpinBox::valueChanged, this, [this](int v) { ShowPage(v); });
    connect(zoomBox_, &QComboBox::currentIndexChanged, this, [this](int i) { SetZoom(zoomBox_->itemData(i).toInt()); });
    connect(thumbs_, &QListWidget::currentRowChanged, this, [this](int row) { if (row >= 0) ShowPage(row + 1); });
    Refresh();
}

QImage PreviewWindow::PageImage(int page, double dpi) const {
    if (page < 1 || page > int(doc_.pages.size())) return {};
    const Page& pg = doc_.pages[std::size_t(page - 1)];
    QImage img(int(pg.width / 25400.0 * dpi + 0.5), int(pg.height / 25400.0 * dpi + 0.5), QImage::Format_RGB32);
    const int dpm = int(dpi / 0.0254 + 0.5);
    img.setDotsPerMeterX(dpm);
    img.setDotsPerMeterY(dpm);
    img.fill(Qt::white);
    QPainter p(&img);
    RenderPage(p, pg);
    return img;
}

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

void PreviewWindow::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
        case Qt::Key_PageDown: ShowPage(page_ + 1); return;
        case Qt::Key_PageUp: ShowPage(page_ - 1); return;
        case Qt::Key_Home: if (e->modifiers() & Qt::ControlModifier) { ShowPage(1); return; } break;
        case Qt::Key_End: if (e->modifiers() & Qt::ControlModifier) { ShowPage(int(doc_.pages.size())); return; } break;
        default: break;
    }
    QDialog::keyPressEvent(e);
}

void PreviewWindow::ShowPage(int page) {
    if (doc_.pages.empty()) return;
    page = std::clamp(page, 1, int(doc_.pages.size()));
    if (page == page_ && !view_->pixmap().isNull()) return;
    page_ = page;
    Refresh();
}

void PreviewWindow::SetZoom(int percent) {
    zoom_ = percent;
    Refresh();
}

void PreviewWindow::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    if (zoom_ <= 0) Refresh();
    DrawThumbnails();
}

void PreviewWindow::Refresh() {
    if (doc_.pages.empty()) {
        view_->setText(tr("No pages"));
        return;
    }
    const Page& pg = doc_.pages[std::size_t(page_ - 1)];
    double dpi = kScreenDpi;
    QSize avail = scroll_->viewport()->size() - QSize(8, 8);
    double wInch = pg.width / 25400.0, hInch = pg.height / 25400.0;
    if (zoom_ == 0) dpi = std::max(8.0, std::min(avail.width() / wInch, avail.height() / hInch));
    else if (zoom_ < 0) dpi = std::max(8.0, avail.width() / wInch);
    else dpi = kScreenDpi * zoom_ / 100.0;
    view_->setPixmap(QPixmap::fromImage(PageImage(page_, dpi)));
    view_->resize(view_->pixmap().size());
    QSignalBlocker b1(pageEdit_), b2(thumbs_);
    pageEdit_->setValue(page_);
    thumbs_->setCurrentRow(page_ - 1);
}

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
    if (printer.printRange() == QPrinter::PageRange) { from = printer.fromPage(); to = printer.toPage(); }
    if (printer.printRange() == QPrinter::CurrentPage) from = to = page_;
    RenderDocument(doc_, printer, from, to);
}

void ShowPreview(const Document& doc, const PrintSettings& settings, QWidget* parent) {
    if (const char* pdf = std::getenv("JW_PREVIEW_PDF"); pdf && *pdf) {
        WritePdf(doc, pdf);
        return;
    }
    PreviewWindow w(doc, settings, parent);
    AttachToOwner(&w);
    w.exec();
}

void PreviewReport(Report& report, QWidget* parent) {
    Document doc = report.Generate();
    ShowPreview(doc, report.settings, parent);
}

}  // namespace jw::report
