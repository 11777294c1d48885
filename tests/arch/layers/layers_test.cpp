// The layering of the include graph, on today's tree and on a planted tree that breaks every
// rule once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "layer_check.h"

namespace fs = std::filesystem;

namespace {

TEST(Layers, TheSourceTreeKeepsItsLayers) {
    // Without this check, a wrong JW_SOURCE_DIR would scan nothing and pass with no violations.
    ASSERT_TRUE(fs::is_directory(fs::path(JW_SOURCE_DIR) / "platform"));
    // Each violation becomes its own failure, showing its text.
    for (const jw::arch::Violation& v : jw::arch::CheckLayers(JW_SOURCE_DIR)) ADD_FAILURE() << v.text();
}

class PlantedTree : public ::testing::Test {
protected:
    // The process id keeps concurrent test runs apart, and SetUp clears anything left from an
    // earlier run.
    fs::path root = fs::temp_directory_path() / ("jw_arch_" + std::to_string(::getpid()));
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override { fs::remove_all(root); }
    // Creates the parent folders first, so any depth of path can be planted.
    void write(const std::string& rel, const std::string& text) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel) << text;
    }
};

TEST_F(PlantedTree, EveryBrokenRuleIsReportedWithItsFileAndLine) {
    // allowed: layers below each other, Qt in platform/ui, connection/ui and entry, comments
    write("platform/core/strings.h", "#pragma once\n#include <string>\n");
    // Its second include, db to data, is one step of the data/db cycle that resolver.cpp closes.
    write("platform/db/session.h", "#include \"platform/core/strings.h\"\n#include \"platform/data/packet.h\"\n");
    // The relative include normalizes to platform/core/strings.h, a downward edge.
    write("platform/data/packet.h", "#include \"../core/strings.h\"\n");
    write("platform/ui/grid.h", "#include <QTableView>\n#include \"platform/data/packet.h\"\n");
    // None of these three includes is read: the first is in a line comment, the other two in a
    // block comment.
    write("platform/report/r.h", "// #include \"entry/start_u.h\"\n/* #include \"resync/x.h\"\n#include \"entry/y.h\" */\n");
    // connection/ui is off the data path, so neither Qt nor the form it reaches is reported.
    write("connection/ui/DebugU.cpp", "#include <QWidget>\n#include \"ui_DebugForm.h\"\n");
    write("entry/start_u.cpp", "#include <QWidget>\n#include \"connection/DSDMu.h\"\n");
    // The .ui files must exist for ui_DebugForm.h and ui_start_f.h to resolve to them.
    write("forms/DebugForm.ui", "<ui/>\n");
    write("forms/start_f.ui", "<ui/>\n");
    // broken: a cycle of two layers and one of three
    write("platform/data/resolver.cpp", "#include <vector>\n#include \"platform/db/session.h\"\n");
    write("platform/dfm/a.h", "#include \"platform/script/b.h\"\n");
    write("platform/script/b.h", "#include \"platform/core/strings.h\"\n\n#include \"platform/sys/c.h\"\n");
    // The blanks around '#' and "include" must still be read.
    write("platform/sys/c.h", "  #  include   \"platform/dfm/a.h\"\n");
    // broken: subsystem headers in platform/, however they are reached
    write("platform/sys/host.cpp", "#include \"../../connection/DSDMu.h\"\n");
    // The header is never written; it is still reported through the subsystem fallback of resolve.
    write("platform/script/s.cpp", "#include <map>\n#include \"reports/ReportPrintU.h\"\n");
    write("platform/report/r.cpp", "#include <QPainter>\n\n#include \"ui_start_f.h\"\n");
    // broken: Qt on the data path, directly or through a header
    write("platform/core/qt.cpp", "#include <QString>\n");
    write("connection/DSDMu.h", "#include \"platform/db/session.h\"\n#include \"platform/ui/grid.h\"\n");
    write("connection/DSDMu_config.cpp", "#include \"ui_DebugForm.h\"\n");
    // QtCore/QObject is matched by the Qt-prefix rule.
    write("resync/DataResyncVNU.cpp", "#include <QtCore/QObject>\n");

    std::vector<std::string> got;
    for (const jw::arch::Violation& v : jw::arch::CheckLayers(root)) got.push_back(v.text());
    // Sorted by file and line; each cycle gives one entry per step, two for data/db and three for
    // dfm/script/sys.
    const std::vector<std::string> want = {
        "connection/DSDMu.h:2: #include \"platform/ui/grid.h\": the data path reaches Qt through "
        "platform/ui/grid.h:1 <QTableView>",
        "connection/DSDMu_config.cpp:1: #include \"ui_DebugForm.h\": the data path reaches Qt through "
        "forms/DebugForm.ui (its generated ui_ header)",
        "platform/core/qt.cpp:1: #include <QString>: the data path includes a Qt header",
        "platform/data/resolver.cpp:2: #include \"platform/db/session.h\": platform layers include each other: "
        "data -> db -> data",
        "platform/db/session.h:2: #include \"platform/data/packet.h\": platform layers include each other: "
        "data -> db -> data",
        "platform/dfm/a.h:1: #include \"platform/script/b.h\": platform layers include each other: "
        "dfm -> script -> sys -> dfm",
        "platform/report/r.cpp:3: #include \"ui_start_f.h\": platform/ includes a subsystem header (forms/start_f.ui)",
        "platform/script/b.h:3: #include \"platform/sys/c.h\": platform layers include each other: "
        "dfm -> script -> sys -> dfm",
        "platform/script/s.cpp:2: #include \"reports/ReportPrintU.h\": platform/ includes a subsystem header "
        "(reports/ReportPrintU.h)",
        "platform/sys/c.h:1: #include \"platform/dfm/a.h\": platform layers include each other: "
        "dfm -> script -> sys -> dfm",
        "platform/sys/host.cpp:1: #include \"../../connection/DSDMu.h\": platform/ includes a subsystem header "
        "(connection/DSDMu.h)",
        "resync/DataResyncVNU.cpp:1: #include <QtCore/QObject>: the data path includes a Qt header",
    };
    // Exact equality, so a missing, extra or reworded report fails.
    EXPECT_EQ(want, got);
}

}  // namespace
