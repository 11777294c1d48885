// Every file of tests/fixtures/fuzz/<target>/ goes through the fuzz target of that name
// (fuzz/targets.h), as ./dev fuzz ran it: no crash, no stray exception, the target's own
// invariants hold. A folder that names no target fails, so that no saved input is left unread.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/targets.h"

namespace fs = std::filesystem;

TEST(FuzzReplay, SavedInputsPassTheirTargets) {
    const fs::path root = fs::path(JW_FIXTURES_DIR) / "fuzz";
    ASSERT_TRUE(fs::is_directory(root)) << root;
    for (const auto& dir : fs::directory_iterator(root)) {
        const std::string name = dir.path().filename().string();
        const jw::fuzz::Target* target = jw::fuzz::FindTarget(name);
        EXPECT_NE(target, nullptr) << "no fuzz target " << name << " for " << dir.path();
        if (!target || !dir.is_directory()) continue;
        for (const auto& file : fs::directory_iterator(dir.path())) {
            SCOPED_TRACE(file.path().string());
            std::ifstream in(file.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            try {
                target->run(bytes.str());
            } catch (const jw::fuzz::Broken& e) {
                ADD_FAILURE() << name << ": " << e.what();
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": an exception escaped: " << e.what();
            }
        }
    }
}
