// libFuzzer's entry for one target (JW_FUZZ_TARGET names it); ./dev fuzz builds one program per
// target with this file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const jw::fuzz::Target* target = jw::fuzz::FindTarget(JW_FUZZ_TARGET);
    if (!target) {
        std::fprintf(stderr, "no fuzz target %s\n", JW_FUZZ_TARGET);
        std::abort();
    }
    try {
        target->run({reinterpret_cast<const char*>(data), size});
    } catch (const jw::fuzz::Broken& e) {
        std::fprintf(stderr, "%s: %s\n", JW_FUZZ_TARGET, e.what());
        std::abort();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: an exception escaped: %s\n", JW_FUZZ_TARGET, e.what());
        std::abort();
    }
    return 0;
}
