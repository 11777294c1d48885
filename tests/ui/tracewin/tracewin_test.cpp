// The SQL trace window: what the data module's statements put into it, the popup menu's copy and
// export, and its life on the statement stream.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "connection/DSDMu.h"
#include "connection/DSDMu_trace.h"
#include "connection/MiscUtil.h"
#include "connection/ui/DebugSQLU.h"
#include "platform/core/messages.h"
#include "platform/db/transaction.h"
#include "tests/support/testdb/module.h"
#include "tests/ui/entry/sandbox.h"

namespace {

namespace fs = std::filesystem;
using jw::test::ConnectedModule;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Cell(QTreeWidget* list, int row, int column) {
    return list->topLevelItem(row)->text(column).toStdString();
}

std::vector<std::string> SqlColumn(QTreeWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(Cell(list, i, 3));
    return out;
}

std::uint32_t Digits(const std::string& s) {
    std::string d;
    for (char c : s)
        if (c >= '0' && c <= '9') d += c;
    return d.empty() ? 0xFFFFFFFFu : std::uint32_t(std::stoul(d));
}

class TraceWindow : public testing::Test {
protected:
    void SetUp() override {
        ReplicationEnabled = true;
        DatabaseKind.clear();
        ResetStatementTrace();
    }
    void TearDown() override {
        if (window) window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DatabaseKind.clear();
        ResetStatementTrace();
    }

    // The window as a user opens it, on the data module of the run.
    void open() {
        window = new TDebugSQLF();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        list = window->cxTreeList1;
    }

    // Right-click in the list, then a click on the popup menu's entry.
    void choose(const QString& entry) {
        QWidget* viewport = list->viewport();
        const QPoint at(10, 10);
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &e);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no popup menu";
        QAction* action = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == entry) action = a;
        ASSERT_NE(action, nullptr) << entry.toStdString();
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    }

    void clickRow(int row, Qt::KeyboardModifiers mods = {}) {
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
    }

    fs::path exportFile() const { return fs::path(GetTempFolder()) / "transact.txt"; }

    entrytest::Sandbox sandbox;   // TMPDIR: the export's private folder
    ConnectedModule m;
    jw::MessageCapture messages;
    QPointer<TDebugSQLF> window;
    QTreeWidget* list = nullptr;
};

// The layout a user sees: caption, size, the four column captions, the popup menu.
TEST_F(TraceWindow, ShowsTheFourColumnsAndThePopupMenu) {
    open();
    EXPECT_EQ(window->windowTitle(), "DebugSQLF");
    EXPECT_EQ(window->size(), QSize(739, 292));
    EXPECT_TRUE(window->isWindow());
    ASSERT_EQ(list->columnCount(), 4);
    const char* captions[] = {"Date Time", "Type", "Exec Time", "SQL Text"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(list->headerItem()->text(c).toStdString(), captions[c]);
    QStringList entries;
    for (QAction* a : window->PopupMenu1->actions()) entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, (QStringList{"Copy to Clipboard", "-", "Export to File"}));
    // FindForm of the trace finds an open window by its class.
    EXPECT_EQ(FindForm("TDebugSQLF"), static_cast<QWidget*>(window.data()));
}

// ShowForm opens one by its class name, and finds the open one after that.
TEST_F(TraceWindow, ShowFormOpensOneByItsClassName) {
    window = qobject_cast<TDebugSQLF*>(static_cast<QWidget*>(ShowForm("TDebugSQLF", "")));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(ShowForm("TDebugSQLF", ""), static_cast<QWidget*>(window.data()));
    GetDataSet("select 4");
    ASSERT_EQ(window->cxTreeList1->topLevelItemCount(), 1);
    EXPECT_EQ(Cell(window->cxTreeList1, 0, 3), "select 4");
}

// Three statements of the data module, newest first, each with its time stamp, kind and elapsed
// milliseconds since the statement's GetDataSet began.
TEST_F(TraceWindow, ListsTheDataModulesStatementsNewestFirst) {
    open();
    const std::string before = FormatDateTimeEra("eemmdd hh:nn:ss.zzz", jw::Now());
    const char* statements[] = {"select 1 as a", "insert into serial values (\"trace\", 7)",
                                "select serial_no from serial where name=\"trace\""};
    std::vector<std::uint32_t> took;
    for (const char* s : statements) {
        const std::uint32_t t0 = jw::TickCount();
        GetDataSet(s);
        took.push_back(jw::TickCount() - t0);
    }
    const std::string after = FormatDateTimeEra("eemmdd hh:nn:ss.zzz", jw::Now());

    ASSERT_EQ(list->topLevelItemCount(), 3);
    EXPECT_EQ(SqlColumn(list), (std::vector<std::string>{"select serial_no from serial where name='trace'",
                                                         "insert into serial values ('trace', 7)",
                                                         "select 1 as a"}));
    const std::regex stamp(R"(\d{6} \d{2}:\d{2}:\d{2}\.\d{3})");
    const std::regex elapsed("\xE0\xB8\xBF[0-9,]+");   // ฿ and whole milliseconds
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const std::string when = Cell(list, row, 0);
        EXPECT_TRUE(std::regex_match(when, stamp)) << when;
        EXPECT_LE(before, when);
        EXPECT_LE(when, after);
        if (row > 0) {
            EXPECT_LE(when, Cell(list, row - 1, 0)) << "newest first";
        }
        EXPECT_EQ(Cell(list, row, 1), "SQL");
        EXPECT_TRUE(std::regex_match(Cell(list, row, 2), elapsed)) << Cell(list, row, 2);
        EXPECT_LE(Digits(Cell(list, row, 2)), took[2 - row]) << Cell(list, row, 2);
    }
    // The era year: two digits of the Buddhist year.
    const int era = jw::DecodeDate(jw::Now()).year + 543;
    EXPECT_EQ(Cell(list, 0, 0).substr(0, 2), std::to_string(era % 100 + 100).substr(1));
}

// Statements the server refused are listed too; the copies into replicate_log are not, while the
// statements of the transaction they belong to are.
TEST_F(TraceWindow, ListsRefusedStatementsButNotTheReplicationCopies) {
    DatabaseKind = "MySQL";
    open();
    EXPECT_THROW(GetDataSet("select * from no_such_table"), std::exception);
    {
        jw::Transaction t(DSDM->DSDBConnection);
        GetDataSet("insert into serial values (\"copied\", 1)");
        t.commit();
    }
    EXPECT_EQ(m.db.count("select count(*) from replicate_log where `sql` like '%copied%'"), 1);
    const std::vector<std::string> sql = SqlColumn(list);
    ASSERT_FALSE(sql.empty());
    EXPECT_EQ(sql.back(), "select * from no_such_table");
    EXPECT_NE(std::find(sql.begin(), sql.end(), "insert into serial values ('copied', 1)"), sql.end());
    for (const std::string& s : sql) EXPECT_EQ(s.find("`replicate_log`"), std::string::npos) << s;
    EXPECT_GE(sql.size(), 3u) << "the transaction's own statements";
}

// Closing the window frees it and takes it off the statement stream; statements after that go on.
TEST_F(TraceWindow, ClosingFreesTheWindowAndStopsListening) {
    const std::size_t listeners = DSDM->DSDBMonitor.size();
    open();
    EXPECT_EQ(DSDM->DSDBMonitor.size(), listeners + 1);
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(DSDM->DSDBMonitor.size(), listeners);
    EXPECT_NO_THROW(GetDataSet("select 2"));
    // A second window starts empty and hears what follows.
    open();
    GetDataSet("select 3");
    EXPECT_EQ(SqlColumn(list), (std::vector<std::string>{"select 3"}));
}

// Export through the popup menu: oldest first, one statement per line, in the private temporary
// folder, replacing the file of an earlier export; then the message with its path.
TEST_F(TraceWindow, ExportWritesTheStatementsOldestFirst) {
    open();
    std::ofstream(exportFile()) << "an earlier export\nof two lines\n";
    GetDataSet("select 1");
    GetDataSet("select \"ทดสอบ\"");
    GetDataSet("select 3");
    choose("Export to File");
    EXPECT_EQ(ReadFile(exportFile()), "select 1\nselect 'ทดสอบ'\nselect 3\n");
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{"Save to " + GetTempFolder() + "transact.txt"}));
    EXPECT_EQ(GetTempFolder(), (sandbox.root / "tmp").string() + "/");
}

// A statement over several lines is exported on one line, each line break one blank.
TEST_F(TraceWindow, ExportPutsAMultiLineStatementOnOneLine) {
    open();
    GetDataSet("select a\nfrom (select 1 as a) t");
    window->AddSQL("x", "SQL", "฿0", "update t\r\nset a=1\r\n\r\nwhere b=2");
    window->AddSQL("x", "SQL", "฿0", "delete from t\rwhere c=3\n");
    choose("Export to File");
    EXPECT_EQ(ReadFile(exportFile()),
              "select a from (select 1 as a) t\n"
              "update t set a=1  where b=2\n"
              "delete from t where c=3 \n");
    // The list itself keeps the statements as they ran.
    EXPECT_EQ(Cell(list, 2, 3), "select a\nfrom (select 1 as a) t");
}

TEST(TraceExportLine, EachLineBreakBecomesOneBlank) {
    const struct {
        const char* sql;
        const char* line;
    } cases[] = {
        {"select a\nfrom t", "select a from t"},      {"select a\r\nfrom t", "select a from t"},
        {"select a\rfrom t", "select a from t"},      {"a\n\nb", "a  b"},
        {"a\r\n\r\nb", "a  b"},                       {"a\n\rb", "a  b"},
        {"\nselect 1\n", " select 1 "},               {"select 'ก\tข'", "select 'ก\tข'"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExportLine(c.sql), c.line) << c.sql;
    EXPECT_EQ(ExportText({"c", "b\nb", "a"}), "a\nb b\nc\n");
    EXPECT_EQ(ExportText({}), "");
}

// An empty list exports nothing: no file, no message, an earlier file untouched.
TEST_F(TraceWindow, ExportOfAnEmptyListWritesNothing) {
    open();
    choose("Export to File");
    EXPECT_FALSE(fs::exists(exportFile()));
    std::ofstream(exportFile()) << "kept\n";
    choose("Export to File");
    EXPECT_EQ(ReadFile(exportFile()), "kept\n");
    EXPECT_TRUE(messages.texts().empty());
}

// An export that cannot be written says so and does not claim it was saved.
TEST_F(TraceWindow, AnExportThatCannotBeWrittenShowsTheError) {
    open();
    GetDataSet("select 1");
    fs::create_directory(exportFile());   // a folder where the file should go
    choose("Export to File");
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].kind, jw::MsgKind::Error);
    EXPECT_NE(messages.texts()[0].find("transact.txt"), std::string::npos) << messages.texts()[0];
    EXPECT_EQ(messages.texts()[0].find("Save to"), std::string::npos);
}

// Copy puts the selected rows, in the list's order, as tab-separated lines; a statement's own line
// breaks and tabs become blanks so that each row stays one line of four fields.
TEST_F(TraceWindow, CopyPutsTheSelectedRowsOnTheClipboard) {
    open();
    window->AddSQL("690101 08:00:00.000", "SQL", "฿1", "select 1");
    window->AddSQL("690101 08:00:01.000", "SQL", "฿1,200", "select\t2\nfrom t");
    window->AddSQL("690101 08:00:02.000", "SQL", "฿3", "select 3");
    QApplication::clipboard()->setText("before");
    clickRow(0);
    clickRow(2, Qt::ControlModifier);
    choose("Copy to Clipboard");
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(),
              "690101 08:00:02.000\tSQL\t฿3\tselect 3\n"
              "690101 08:00:00.000\tSQL\t฿1\tselect 1\n");
    // Ctrl+C in the list does the same.
    clickRow(1);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "690101 08:00:01.000\tSQL\t฿1,200\tselect 2 from t\n");
}

// Only the statement text can be edited; the trace's own three values cannot.
TEST_F(TraceWindow, OnlyTheStatementTextCanBeEdited) {
    open();
    window->AddSQL("690101 08:00:00.000", "SQL", "฿1", "select 1");
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(column);
        const QRect r = list->visualRect(list->model()->index(0, column));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, r.center());
        auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        EXPECT_EQ(editor != nullptr && list->isAncestorOf(editor), column == 3);
        if (editor) QTest::keyClick(editor, Qt::Key_Escape);
    }
}

// Windows opened by class name and hidden (the debug window is only hidden when closed) belong to
// the application: they are deleted when it ends, once, after everything the program did.
TEST(FormsAtExit, WindowsMadeByClassNameGoWithTheApplication) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(JW_FORMS_AT_EXIT_CHILD, QStringList{});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const qsizetype leaving = out.indexOf("leaving\n");
    ASSERT_GE(leaving, 0) << out.toStdString();
    for (const char* cls : {"TDebugForm", "TDebugSQLF"}) {
        const QString line = QString(cls) + " deleted\n";
        EXPECT_GT(out.indexOf(line), leaving) << out.toStdString();
        EXPECT_EQ(out.count(line), 1) << out.toStdString();
    }
}

TEST(TraceExecTime, CurrencyFormatWithoutDecimals) {
    const struct {
        std::uint32_t ms;
        int format;
        char thousands;
        const char* currency;
        const char* text;
    } cases[] = {
        {0, 0, ',', "฿", "฿0"},
        {999, 0, ',', "฿", "฿999"},
        {1234, 0, ',', "฿", "฿1,234"},
        {1234567, 0, ',', "฿", "฿1,234,567"},
        {4294967295u, 0, ',', "฿", "฿4,294,967,295"},
        {1234, 1, ',', "฿", "1,234฿"},
        {1234, 2, ',', "฿", "฿ 1,234"},
        {1234, 3, ',', "฿", "1,234 ฿"},
        {1234, 0, '.', "$", "$1.234"},
        {123456, 0, ',', "", "123,456"},
    };
    for (const auto& c : cases) {
        jw::FormatSettings fs;
        fs.CurrencyFormat = c.format;
        fs.ThousandSeparator = c.thousands;
        fs.CurrencyString = c.currency;
        EXPECT_EQ(ExecTimeText(c.ms, fs), c.text) << c.ms << " " << c.format;
    }
}

}  // namespace
