// Table-driven script cases: every tests/fixtures/scripts/NAME.pas runs with the test host;
// NAME.out holds the expected output (emit lines and messages), NAME.err the expected error
// ("Unit(line): message"). A case may have both: the output before the error, and the error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_host.h"

namespace fs = std::filesystem;

namespace {

const std::string kDir = std::string(JW_FIXTURES_DIR) + "/scripts";

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string Chomp(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

std::vector<std::string> Cases() {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(kDir))
        if (e.path().extension() == ".pas") names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class ScriptFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(ScriptFixture, RunsAsExpected) {
    const std::string name = GetParam();
    fs::path base = fs::path(kDir) / name;
    fs::path out = base.string() + ".out", err = base.string() + ".err";
    ASSERT_TRUE(fs::exists(out) || fs::exists(err)) << "no " << name << ".out or .err";
    jw::test::ScriptRun r = jw::test::RunScript(ReadFile(base.string() + ".pas"), name, kDir + "/units");
    if (fs::exists(err)) {
        EXPECT_EQ(Chomp(ReadFile(err)), r.error);
    } else {
        EXPECT_EQ("", r.error);
    }
    if (fs::exists(out)) {
        EXPECT_EQ(ReadFile(out), r.output);
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptFixture, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string n = i.param;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
