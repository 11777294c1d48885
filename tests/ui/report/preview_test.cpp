// The preview window, driven as a user would, and the scripted road through JW_PREVIEW_PDF.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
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

// Generates the list template over the given number of rows, all in clinic "C", numbered HN0 to
// HN(rows-1), each with amount 1.0, so a test chooses the page count through the row count.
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
    // The modal window opens inside the test's next call, which blocks in that window's own event
    // loop. The timer fires from that loop every 20 ms, and it stops and deletes itself before
    // calling fn, so fn runs once.
    auto* t = new QTimer;
    t->setInterval(20);
    QObject::connect(t, &QTimer::timeout, [t, fn] {
        // activeModalWidget stays null until the dialog is shown, so the timer keeps polling until
        // then.
        if (QWidget* w = QApplication::activeModalWidget()) {
            t->stop();
            t->deleteLater();
            fn(w);
        }
    });
    t->start();
}

// Sets an environment variable for the life of a scope, then restores the earlier value, or
// removes the variable if there was none.
struct EnvGuard {
    const char* name;
    std::string old;
    bool had;
    // The old value is copied into a string before setenv, because the pointer getenv returned may
    // not stay valid after the variable changes.
    EnvGuard(const char* n, const std::string& value) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        setenv(n, value.c_str(), 1);
    }
    // Two guards on the same name undo in reverse order. In the JW_PREVIEW_PDF test, the bad path
    // goes back to the file path, then to the original.
    ~EnvGuard() { had ? (void)setenv(name, old.c_str(), 1) : (void)unsetenv(name); }
};

Document CardDocument() {
    Report r;
    r.LoadFromStream(Fixture("card.rtm"));
    r.Pipelines().Find("DBPipeline")->SetData(MakePacket(
        {"fullname", "vaccine_name", "dose", "lot_no", "serial_no", "nextdate", "clinic_name", "vn"},
        {{Value("นายสมชาย ใจดี"), Value("Pfizer"), Value(2), Value("FF8841"), Value("SN-000123"),
          Value(EncodeDate(2021, 10, 18)), Value("คลินิกพิเศษ"), Value("640920101010")}}));
    return r.Generate();
}

// The bounding box of the page (white) inside the page view, in a grab of the whole window.
QRect PageOnScreen(PreviewWindow& w) {
    QWidget* viewport = w.pageView()->parentWidget();
    // The grab is in device pixels, so window coordinates are multiplied by devicePixelRatio to
    // read it on high-dpi screens.
    QImage shot = w.grab().toImage();
    QRect vp(viewport->mapTo(&w, QPoint(0, 0)), viewport->size());
    // If no white pixel is found, x1 stays -1 and an invalid QRect is returned, which callers
    // assert against.
    int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
    const qreal ratio = shot.devicePixelRatio();
    for (int y = vp.top(); y <= vp.bottom(); ++y)
        for (int x = vp.left(); x <= vp.right(); ++x)
            if (shot.pixel(int(x * ratio), int(y * ratio)) == qRgb(255, 255, 255)) {
                x0 = std::min(x0, x); y0 = std::min(y0, y); x1 = std::max(x1, x); y1 = std::max(y1, y);
            }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

// The first window must open at zoom 0, the whole page, with the page covering at least 60% of the
// view's width or height. The "Page width" fit chosen in that window must be the one the next
// window opens with.
TEST(ReportPreview, TheCardOpensAtWholePageFillingTheViewAndAtTheFitLastChosen) {
    Document doc = CardDocument();
    QRect view;
    {
        // The inner scope destroys this window before the second is built, so the chosen fit must
        // outlive the window that chose it.
        PreviewWindow w(doc, PrintSettings{});
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_EQ(w.Zoom(), 0);
        QRect page = PageOnScreen(w);
        view = QRect(QPoint(), w.pageView()->parentWidget()->size());
        ASSERT_TRUE(page.isValid());
        EXPECT_TRUE(page.width() >= 0.6 * view.width() || page.height() >= 0.6 * view.height())
            << page.width() << "x" << page.height() << " in " << view.width() << "x" << view.height();
        w.zoomBox()->setCurrentIndex(w.zoomBox()->findData(-1));  // "Page width"
    }
    // The second window must open at zoom -1 with the combo showing it, and the page at least 90%
    // of the viewport's width.
    PreviewWindow again(doc, PrintSettings{});
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.Zoom(), -1);
    EXPECT_EQ(again.zoomBox()->currentData().toInt(), -1);
    EXPECT_GE(PageOnScreen(again).width(), 0.9 * again.pageView()->parentWidget()->width());
    // Resets the remembered fit to the whole page, so later tests open as the first one expects.
    again.SetZoom(0);
}

// 600 rows give at least twelve pages. Every thumbnail must share one x, meaning a single column
// with no horizontal scroll range, and the last icon must be drawn only once scrolling brings it
// into view.
TEST(ReportPreview, TwelvePagesOfThumbnailsInOneColumnDrawnAsTheyScrollIntoView) {
    Document doc = ListDocument(600);
    ASSERT_GE(doc.pages.size(), 12u);
    PreviewWindow w(doc, PrintSettings{});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QListWidget* t = w.thumbnails();
    ASSERT_EQ(t->count(), int(doc.pages.size()));
    const int x = t->visualItemRect(t->item(0)).x();
    for (int i = 1; i < t->count(); ++i) EXPECT_EQ(t->visualItemRect(t->item(i)).x(), x) << i;
    EXPECT_FALSE(t->item(0)->icon().isNull());
    EXPECT_TRUE(t->item(t->count() - 1)->icon().isNull());  // not drawn before it is seen
    t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum());
    EXPECT_FALSE(t->item(t->count() - 1)->icon().isNull());
    EXPECT_EQ(t->horizontalScrollBar()->maximum(), 0);
}

// Page keys go to the focused widget and move one page or to either end. Ctrl+plus and Ctrl+minus
// step by 25: 100 to 125, then 125 to 75 after two presses. After that the test checks the wheel,
// Ctrl+P and Esc.
TEST(ReportPreview, KeysAndTheWheelMoveZoomPrintAndClose) {
    Document doc = ListDocument(200);
    const int pages = int(doc.pages.size());
    PreviewWindow w(doc, PrintSettings{});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QWidget* viewport = w.pageView()->parentWidget();
    // Keys go where a user's would, to the focused widget, falling back to the window when nothing
    // has focus.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : &w;
    QTest::keyClick(focus, Qt::Key_PageDown);
    EXPECT_EQ(w.CurrentPage(), 2);
    QTest::keyClick(focus, Qt::Key_End);
    EXPECT_EQ(w.CurrentPage(), pages);
    QTest::keyClick(focus, Qt::Key_PageUp);
    EXPECT_EQ(w.CurrentPage(), pages - 1);
    QTest::keyClick(focus, Qt::Key_Home);
    EXPECT_EQ(w.CurrentPage(), 1);
    // Ctrl+plus and Ctrl+minus step the zoom from what is shown.
    w.SetZoom(100);
    QTest::keyClick(focus, Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_EQ(w.Zoom(), 125);
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_EQ(w.Zoom(), 75);
    // Ctrl+wheel zooms; the wheel alone scrolls.
    auto wheel = [&](int dy, Qt::KeyboardModifiers mods) {
        QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        // A one-notch wheel event (angle delta 120) at the viewport's centre, sent directly so no
        // real pointer is needed.
        QWheelEvent e(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &e);
    };
    // One Ctrl+wheel notch up takes 75 to 100 and one down takes it back to 75. Without Ctrl, the
    // zoom stays at 75.
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(w.Zoom(), 100);
    wheel(-120, Qt::ControlModifier);
    EXPECT_EQ(w.Zoom(), 75);
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(w.Zoom(), 75);
    w.SetZoom(0);
    // Ctrl+P opens the print dialog.
    bool sawDialog = false;
    // Armed before the key press, because keyClick does not return until the dialog is closed.
    // Rejecting it prints nothing.
    OnNextModal([&](QWidget* dlg) {
        sawDialog = qobject_cast<QPrintDialog*>(dlg) != nullptr;
        if (auto* d = qobject_cast<QDialog*>(dlg)) d->reject();
    });
    QTest::keyClick(focus, Qt::Key_P, Qt::ControlModifier);
    EXPECT_TRUE(sawDialog);
    // Esc closes.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());
}

// HOME points at a temporary folder, so the default file is Documents/Appointment card.pdf there.
// The save button must show a file dialog offering that path and no print dialog, and accepting it
// must write a PDF containing the Thai name.
TEST(ReportPreview, SaveAsPdfWritesTheFileChosenWithoutThePrintDialog) {
    QTemporaryDir home;
    EnvGuard h("HOME", home.path().toStdString());
    Document doc = CardDocument();
    PreviewWindow w(doc, PrintSettings{});
    w.show();
    const QString want = home.filePath("Documents/Appointment card.pdf");
    EXPECT_EQ(w.DefaultPdfFile(), want);
    QString offered;
    bool printDialog = false;
    OnNextModal([&](QWidget* dlg) {
        printDialog = qobject_cast<QPrintDialog*>(dlg) != nullptr;
        if (auto* f = qobject_cast<QFileDialog*>(dlg)) {
            // value(0) gives an empty string when nothing is selected, so the comparison below
            // fails instead of reading out of range.
            offered = f->selectedFiles().value(0);
            static_cast<QDialog*>(f)->accept();
        }
    });
    QTest::mouseClick(w.savePdfButton(), Qt::LeftButton);
    EXPECT_FALSE(printDialog);
    EXPECT_EQ(offered, want);
    ASSERT_TRUE(QFileInfo::exists(want));
    EXPECT_NE(test::PdfText(want.toStdString()).find("นายสมชาย ใจดี"), std::string::npos);
}

TEST(ReportPreview, CtrlFFindsThaiAsTypedAndHighlightsPageByPage) {
    Document doc = ListDocument(200);
    // A Thai name on the third page.
    for (auto& it : doc.pages[2].items)
        if (auto* t = std::get_if<TextItem>(&it); t && t->text == "P") { t->text = "นางสาวน้ำฝน ใจดี"; break; }
    PreviewWindow w(doc, PrintSettings{});
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_EQ(QApplication::focusWidget(), w.findEdit());
    // Typed as a Thai keyboard sends it: one key per character.
    for (QChar ch : QString::fromUtf8("น้ำฝน")) {
        // Key code 0 with the character as the event's text, so each character, tone mark
        // included, arrives as its own key.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w.findEdit(), &press);
    }
    EXPECT_EQ(w.findEdit()->text(), QString::fromUtf8("น้ำฝน"));
    // One match, on page three, and the view has already moved there.
    EXPECT_EQ(w.MatchCount(), 1);
    EXPECT_EQ(w.CurrentPage(), 3);
    auto rects = w.MatchRects();
    ASSERT_EQ(rects.size(), 1u);
    // The highlight is drawn over the match.
    QImage shown = w.pageView()->pixmap().toImage();
    // The match rectangle is clipped to the pixmap so the loop cannot read outside the image.
    const QRect box = rects[0].toRect() & shown.rect();
    int marked = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            QColor c = shown.pixelColor(x, y);
            // A highlight pixel here is warm: red above 200, green above 100 and blue below 160.
            // More than a third of the box must be marked.
            if (c.red() > 200 && c.green() > 100 && c.blue() < 160) ++marked;
        }
    EXPECT_GT(marked, box.width() * box.height() / 3);
    // Without the tone mark it is another word: no match.
    w.findEdit()->setText(QString::fromUtf8("นาฝน"));
    EXPECT_EQ(w.MatchCount(), 0);
    // Latin ignores case; Enter goes to the next page with a match.
    w.findEdit()->setText("hn1");
    ASSERT_GT(w.MatchCount(), 1);
    const int first = w.MatchPage();
    int pagesSeen = 1;
    // Enter is pressed once per match. pagesSeen counts each time the match page changes, and the
    // view must follow every move.
    for (int i = 0; i < w.MatchCount(); ++i) {
        int before = w.MatchPage();
        QTest::keyClick(w.findEdit(), Qt::Key_Return);
        if (w.MatchPage() != before) ++pagesSeen;
        EXPECT_EQ(w.CurrentPage(), w.MatchPage());
    }
    EXPECT_EQ(w.MatchPage(), first);  // round again
    EXPECT_GT(pagesSeen, 1);
}

// An endless loop in ReportBeforePrint. GenerateWithCancel must show a progress dialog, and
// cancelling it must raise ReportError with this exact message and leave no modal window open.
TEST(ReportPreview, CancelStopsAReportScriptThatNeverEnds) {
    const std::string code =
        "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n"
        "      'procedure ReportBeforePrint;'\n      'begin'\n      '  while true do;'\n      'end;')\n  end\n";
    Report r;
    r.LoadFromStream(test::ReportText("", code));
    bool sawBusy = false;
    OnNextModal([&](QWidget* dlg) {
        auto* busy = qobject_cast<QProgressDialog*>(dlg);
        sawBusy = busy != nullptr;
        if (busy) busy->cancel();
    });
    // Generation can only end by cancellation here, so any return fails the test.
    try {
        GenerateWithCancel(r);
        ADD_FAILURE() << "generated";
    } catch (const ReportError& e) {
        EXPECT_EQ(std::string(e.what()), "the report's script was stopped");
    }
    EXPECT_TRUE(sawBusy);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // A script that runs a while and ends is not limited.
    const std::string finite =
        "  object raCodeModule1: TraCodeModule\n    Source.Strings = (\n"
        "      'var N: Integer;'\n      'procedure ReportBeforePrint;'\n      'var i: Integer;'\n      'begin'\n"
        "      '  N := 0;'\n      '  for i := 1 to 3000000 do N := N + 1;'\n      'end;'\n"
        "      'procedure TotalOnGetText(var Text: String);'\n      'begin'\n      '  Text := IntToStr(N);'\n      'end;')\n  end\n";
    // The loop counts 3,000,000 into N, and the Total label's text is replaced by N. "3000000" as
    // the only text shows the script ran to the end without being cut short.
    Report ok;
    ok.LoadFromStream(test::ReportText(
        "    object ppLabel1: TppLabel\n      UserName = 'Total'\n      Caption = 'x'\n      mmWidth = 60000\n      mmHeight = 5000\n    end\n",
        finite));
    ok.Pipelines().Find("DBPipeline")->SetData(MakePacket({"x"}, {{Value(1)}}));
    Document doc = GenerateWithCancel(ok);
    EXPECT_EQ(test::AllTexts(doc), (std::vector<std::string>{"3000000"}));
}

// Toolbar buttons found by object name, the page spin box, thumbnail clicks and page keys must all
// move the same current page. The spin box value and the thumbnail row follow it.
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
    // ASSERT_NE inside the lambda returns only from the lambda, so a missing button skips the
    // click and later checks report the wrong page.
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
    // firstPage, then priorPage: there is no page before the first, so the view stays on page 1.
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
    // A4 is 210 mm wide; at 96 dpi that is 210 / 25.4 x 96 ≈ 793.7 pixels, and at 200% ≈ 1587.4.
    // The tolerance of 2 covers rounding.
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
    // Every second pixel in each direction; both loops stop at the first pixel that is not white.
    for (int y = 0; y < img.height() && !ink; y += 2)
        for (int x = 0; x < img.width() && !ink; x += 2) ink = img.pixel(x, y) != qRgb(255, 255, 255);
    EXPECT_TRUE(ink);
}

// HOME points at a temporary folder. Accepting the print dialog as shown must write
// Documents/Report.pdf there, with as many pages as the Document, the last row HN119, and the Thai
// name with its marks.
TEST(ReportPreview, PrintButtonOpensThePrintDialogAndPrintsToTheDocumentsPdf) {
    QTemporaryDir home;
    EnvGuard h("HOME", home.path().toStdString());
    Document doc = ListDocument(120);
    // Printed to a file, Thai with its marks reads back as printed, as WritePdf's files do.
    for (auto& it : doc.pages[0].items)
        if (auto* t = std::get_if<TextItem>(&it); t && t->text == "P") { t->text = "นางสาวน้ำฝน ปั๊มทอง"; break; }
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
    // The path is built from the temporary HOME the guard set, so the file is checked where this
    // test put it.
    std::string file = home.filePath("Documents/Report.pdf").toStdString();
    ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(file)));
    EXPECT_EQ(test::PdfPages(file), int(doc.pages.size()));
    EXPECT_NE(test::PdfText(file).find("HN119"), std::string::npos);
    EXPECT_NE(test::PdfText(file).find("นางสาวน้ำฝน ปั๊มทอง"), std::string::npos) << test::PdfText(file);
}

// Rejecting the print dialog must leave no Report.pdf in the temporary Documents folder.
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

// ShowPreview runs its own modal loop. The handler closes the window from inside that loop, which
// lets the call return, and only then is closed checked.
TEST(ReportPreview, ShowPreviewIsModalAndReturnsWhenClosed) {
    Document doc = ListDocument(10);
    bool closed = false;
    // EXPECT_NE here checks that the modal window is the preview and not some other dialog.
    OnNextModal([&](QWidget* w) {
        EXPECT_NE(qobject_cast<PreviewWindow*>(w), nullptr);
        closed = true;
        w->close();
    });
    ShowPreview(doc, PrintSettings{});
    EXPECT_TRUE(closed);
}

// With JW_PREVIEW_PDF set, ShowPreview writes the document to that path and leaves no top-level
// widget. The file must carry the "Page 1 of N" footer. A second guard then points the variable at
// a path that cannot be written.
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
