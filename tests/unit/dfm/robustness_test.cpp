// Damaged streams: every prefix of each fixture and many random edits of them end in a tree or a
// StreamError, never in a crash, a hang or another exception. (The fuzz target dfm under
// fuzz/ goes much further; this keeps the basic promise in every test run.)
#include <gtest/gtest.h>

#include <random>

#include "dfm_test_util.h"
#include "platform/dfm/dfm.h"

using namespace jw::dfm;

namespace {

const char* const kFixtures[] = {"script_form.dfm", "script_form_cp874.dfm", "script_form.bin",
                                 "script_form_cp874.bin", "report_template.dfm", "report_template.bin"};

// True when the stream read; false on StreamError. Anything else fails the test.
bool ReadsOrFailsCleanly(const std::string& data) {
    try {
        ReadStream(data);
        return true;
    } catch (const StreamError&) {
        return false;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "unexpected non-standard exception";
    }
    return false;
}

TEST(DfmRobustness, EveryPrefixOfEveryFixture) {
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        std::string data = dfmtest::ReadFixture(name);
        ASSERT_TRUE(ReadsOrFailsCleanly(data));
        // A cut stream never reads as a tree, except for text cut inside its final line break.
        std::size_t complete = data.find_last_not_of("\r\n") + 1;
        for (std::size_t len = 0; len < complete; ++len) {
            EXPECT_FALSE(ReadsOrFailsCleanly(data.substr(0, len))) << "prefix of " << len << " bytes read";
        }
    }
}

TEST(DfmRobustness, RandomEditsOfFixtures) {
    std::mt19937 rng(20210901);
    for (const char* name : kFixtures) {
        SCOPED_TRACE(name);
        const std::string original = dfmtest::ReadFixture(name);
        for (int round = 0; round < 3000; ++round) {
            std::string data = original;
            int edits = 1 + int(rng() % 4);
            for (int e = 0; e < edits && !data.empty(); ++e) {
                std::size_t at = rng() % data.size();
                switch (rng() % 4) {
                    case 0: data[at] = char(rng()); break;                   // any byte
                    case 1: data[at] = char(data[at] ^ (1 << (rng() % 8))); break;  // one bit
                    case 2: data.erase(at, 1 + rng() % 8); break;
                    case 3: data.insert(at, data.substr(rng() % data.size(), 1 + rng() % 16)); break;
                }
            }
            ReadsOrFailsCleanly(data);
        }
    }
}

}  // namespace
