#pragma once
// A private temporary folder (TMPDIR) for the whole test program: the work folders of prints live
// under it, apart from the shared per-user folder that other tests replace while they run.
// Register once per test program: ::testing::AddGlobalTestEnvironment(new jw::test::PrivateTmpDir).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace jw::test {

class PrivateTmpDir : public ::testing::Environment {
public:
    void SetUp() override {
        char name[] = "/tmp/jw-reports-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir_ = name;
        ::setenv("TMPDIR", dir_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::string dir_;
};

}  // namespace jw::test
