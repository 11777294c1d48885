// The preview window, driven as a user would, and the scripted road through JW_PREVIEW_PDF.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPrintDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>

#include "pdf_util.h"
#include "platform/report/preview.h"
#include "report_test_util.h"

namespace jw::report {
namespace {

using test::Fixture;
using test::MakePacket;

Document ListDocument(int rows) {
    Report r;
    r.LoadFromStream(Fixture("list.rtm"));
    Packet p = MakePacket({"clinic", "hn", "name", "amount"}, {});
    for (int i = 0; i < rows; ++i) p.rows.push_back({Value("C"), Value("HN" + std::to_string(i)), Value("P"), Value(1.0)});
    r.Pipelines().Find("DBPipeline")->SetData(p);
    return r.Generate();
}

// Runs fn on the next modal window that opens (the print dialog, the preview itself).
void OnNextModal(std::function<void(QWidget*)> fn) {
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            t->stop();
            t->deleteLater();
            fn(w);
        }
    });
    t->start();
}

struct EnvGuard {
    const char* name;
    std::string old;
    bool had;
    EnvGuard(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        setenv(n, value.c_str(), 1);
    }
    ~EnvGuard() { had ? (void)setenv(name, old.c_str(), 1) : (void)unsetenv(name); }
};

TEST(ReportPreview, NavigationZoomAndThumbnails) {
    Document doc = ListDocument(200);
    const int pages = int(doc.pages.size());
    ASSERT_GE(pages, 4);
    PrintSettings settings;
    PreviewWindow w(doc, settings);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(w.thumbnails()->count(), pages);
    EXPECT_EQ(w.CurrentPage(), 1);
    auto click = [&](const char* name) {
        auto* b = w.findChild<QToolButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    };
    click("nextPage");
    EXPECT_EQ(w.CurrentPage(), 2);
    EXPECT_EQ(w.pageEdit()->value(), 2);
    EXPECT_EQ(w.thumbnails()->currentRow(), 1);
    click("lastPage");
    EXPECT_EQ(w.CurrentPage(), pages);
    click("nextPage");  // stays on the last page
    EXPECT_EQ(w.CurrentPage(), pages);
    click("firstPage");
    click("priorPage");
    EXPECT_EQ(w.CurrentPage(), 1);
    w.pageEdit()->setValue(3);
    EXPECT_EQ(w.CurrentPage(), 3);
    QListWidgetItem* second = w.thumbnails()->item(1);
    QTest::mouseClick(w.thumbnails()->viewport(), Qt::LeftButton, {}, w.thumbnails()->visualItemRect(second).center());
    EXPECT_EQ(w.CurrentPage(), 2);
    QTest::keyClick(&w, Qt::Key_PageDown);
    EXPECT_EQ(w.CurrentPage(), 3);
    QTest::keyClick(&w, Qt::Key_PageUp);
    EXPECT_EQ(w.CurrentPage(), 2);
    QTest::keyClick(&w, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(w.CurrentPage(), pages);
    QTest::keyClick(&w, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(w.CurrentPage(), 1);
    // The thumbnails in view are drawn.
    EXPECT_FALSE(w.thumbnails()->item(0)->icon().isNull());

    // 100 % shows A4 at the screen's 96 dpi; 200 % twice that; the whole page fits the view.
    w.zoomBox()->setCurrentIndex(w.zoomBox()->findData(100));
    EXPECT_NEAR(w.pageView()->pixmap().width(), 794, 2);
    w.zoomBox()->setCurrentIndex(w.zoomBox()->findData(200));
    EXPECT_NEAR(w.pageView()->pixmap().width(), 1587, 2);
    w.zoomBox()->setCurrentIndex(w.zoomBox()->findData(0));
    QSize shown = w.pageView()->pixmap().size();
    QWidget* viewport = w.pageView()->parentWidget();
    EXPECT_LE(shown.width(), viewport->width());
    EXPECT_LE(shown.height(), viewport->height());
    // The page is drawn: not all white.
    QImage img = w.pageView()->pixmap().toImage();
    bool ink = false;
    for (int y = 0; y < img.height() && !ink; y += 2)
        for (int x = 0; x < img.width() && !ink; x += 2) ink = img.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(ink);
}

TEST(ReportPreview, PrintButtonOpensThePrintDialogAndPrintsToTheDocumentsPdf) {
    QTemporaryDir home;
    EnvGuard h("HOME", home.path().toStdString());
    Document doc = ListDocument(120);
    PrintSettings settings;
    PreviewWindow w(doc, settings);
    w.show();
    bool sawDialog = false;
    OnNextModal([&](QWidget* dlg) {
        sawDialog = qobject_cast<QPrintDialog*>(dlg) != nullptr;
        if (auto* d = qobject_cast<QDialog*>(dlg)) d->accept();
    });
    QTest::mouseClick(w.printButton(), Qt::LeftButton);
    EXPECT_TRUE(sawDialog);
    std::string file = home.filePath("Documents/Report.pdf").toStdString();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_EQ(test::PdfPages(file), int(doc.pages.size()));
    EXPECT_NE(test::PdfText(file).find("HN119"), std::string::npos);
}

TEST(ReportPreview, CancelledPrintDialogPrintsNothing) {
    QTemporaryDir home;
    EnvGuard h("HOME", home.path().toStdString());
    Document doc = ListDocument(10);
    PrintSettings settings;
    PreviewWindow w(doc, settings);
    w.show();
    OnNextModal([](QWidget* dlg) { if (auto* d = qobject_cast<QDialog*>(dlg)) d->reject(); });
    QTest::mouseClick(w.printButton(), Qt::LeftButton);
    EXPECT_FALSE(QFileInfo::exists(home.filePath("Documents/Report.pdf")));
}

TEST(ReportPreview, ShowPreviewIsModalAndReturnsWhenClosed) {
    Document doc = ListDocument(10);
    bool closed = false;
    OnNextModal([&](QWidget* w) {
        EXPECT_NE(qobject_cast<PreviewWindow*>(w), nullptr);
        closed = true;
        w->close();
    });
    ShowPreview(doc, PrintSettings{});
    EXPECT_TRUE(closed);
}

TEST(ReportPreview, JwPreviewPdfWritesTheFileAndReturnsAtOnce) {
    QTemporaryDir dir;
    std::string file = dir.filePath("out.pdf").toStdString();
    EnvGuard e("JW_PREVIEW_PDF", file);
    Document doc = ListDocument(120);
    ShowPreview(doc, PrintSettings{});  // no window: it would block here
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 0);
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    std::string text = test::PdfText(file);
    EXPECT_NE(text.find("Page 1 of " + std::to_string(doc.pages.size())), std::string::npos);
    // A file that cannot be written is an error, not a silent success.
    EnvGuard bad("JW_PREVIEW_PDF", "/nonexistent-folder/x/out.pdf");
    EXPECT_THROW(ShowPreview(doc, PrintSettings{}), ReportError);
}

}  // namespace
}  // namespace jw::report
