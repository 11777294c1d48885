// The report template store on a real server: the four work files byte for byte, in a folder of
// this process's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DSDMu_report.h"
#include "connection/MiscUtil.h"
#include "tests/support/testdb/module.h"
#include "tests/db/reports/private_tmp.h"

namespace {
// Prints of this program keep their work folders under a TMPDIR of its own.
[[maybe_unused]] auto* const privateTmp = ::testing::AddGlobalTestEnvironment(new jw::test::PrivateTmpDir);
}  // namespace

using jw::test::ConnectedModule;
using jw::test::Hex;
using jw::test::kThai;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

std::string AllBytes() {
    std::string s;
    for (int i = 0; i < 256; ++i) s += char(i);
    return s + s;
}

}  // namespace

TEST(ExtractReportTemplate, FourColumnsByteForByte) {
    for (const char* charset : {"utf8mb4", "tis620"}) {
        SCOPED_TRACE(charset);
        ConnectedModule m(charset);
        RemoveReportWorkFolder();
        const std::string bytes = AllBytes();
        m.db.exec("insert into reporttemplate (name, template, sqltext, script, script_dfm) values ('card', unhex('" +
                  Hex(bytes) + "'), 'select * from t\r\nwhere x = ''" + kThai + "''\n', 'program p; begin end.', '')");
        // A name with a quote and a backslash finds its own row and nothing else.
        m.db.exec("insert into reporttemplate (name, template, sqltext) values ('it''s \\\\ odd', 'T2', NULL)");

        ExtractReportTemplate("card");
        const std::string dir = ReportWorkFolder();
        EXPECT_EQ(ReadFile(dir + kReportTemplateFile), bytes);
        EXPECT_EQ(ReadFile(dir + kReportSqlFile), "select * from t\r\nwhere x = '" + kThai + "'\n");
        EXPECT_EQ(ReadFile(dir + kReportScriptFile), "program p; begin end.");
        EXPECT_EQ(ReadFile(dir + kReportScriptFormFile), "");   // empty column: empty file

        ExtractReportTemplate("it's \\ odd");
        EXPECT_EQ(ReadFile(dir + kReportTemplateFile), "T2");
        EXPECT_EQ(ReadFile(dir + kReportSqlFile), "");           // NULL: empty file
        EXPECT_FALSE(DSDM->fcds.Active());
    }
}

TEST(ExtractReportTemplate, FailuresLeaveNoOtherReportsFiles) {
    ConnectedModule m;
    RemoveReportWorkFolder();
    m.db.exec("insert into reporttemplate (name, template, sqltext) values ('a', 'A', 'select 1')");
    ExtractReportTemplate("a");
    const std::string dir = ReportWorkFolder();
    std::ofstream(dir + kReportScriptSqlFile) << "stale";

    // No row: an error naming the report, and none of report a's files stay to be printed instead.
    try {
        ExtractReportTemplate("b");
        ADD_FAILURE() << "no error for a missing row";
    } catch (const ReportTemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("The report b could not be prepared"), std::string::npos) << e.what();
    }
    for (const char* f : {kReportTemplateFile, kReportSqlFile, kReportScriptFile, kReportScriptFormFile,
                          kReportScriptSqlFile})
        EXPECT_FALSE(Exists(dir + f)) << f;

    // A work file that cannot be written (a folder is in its way): an error, nothing half written.
    std::filesystem::create_directory(dir + kReportScriptFile);
    EXPECT_THROW(ExtractReportTemplate("a"), ReportTemplateError);
    EXPECT_FALSE(Exists(dir + kReportTemplateFile));
    EXPECT_FALSE(Exists(dir + kReportSqlFile));
    std::filesystem::remove(dir + kReportScriptFile);

    // The server gone: an error with the server's text.
    m.db.exec("drop table reporttemplate");
    try {
        ExtractReportTemplate("a");
        ADD_FAILURE() << "no error without the table";
    } catch (const ReportTemplateError& e) {
        EXPECT_NE(std::string(e.what()).find("reporttemplate"), std::string::npos) << e.what();
    }
}

TEST(ReportWorkFolder, PrivateToThisProcessAndRemovedWithIt) {
    RemoveReportWorkFolder();
    const std::string dir = ReportWorkFolder();
    EXPECT_EQ(dir, GetTempFolder() + "jabwell-print-" + std::to_string(getpid()) + "/");
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The folder of a process that has ended is removed when a new one is made; a running
    // process's folder stays.
    const std::string orphan = GetTempFolder() + "jabwell-print-999999999/";
    const std::string parent = GetTempFolder() + "jabwell-print-" + std::to_string(getppid()) + "/";
    std::filesystem::create_directory(orphan);
    std::filesystem::create_directory(parent);
    std::ofstream(orphan + kReportTemplateFile) << "old card";
    RemoveReportWorkFolder();
    EXPECT_FALSE(Exists(dir));
    EXPECT_EQ(ReportWorkFolder(), dir);
    EXPECT_FALSE(Exists(orphan));
    EXPECT_TRUE(Exists(parent));
    std::filesystem::remove(parent);
}
