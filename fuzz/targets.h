#pragma once
// Fuzz targets: each is a plain function of one input, shared by its libFuzzer program
// (fuzz_main.cpp, built by ./dev fuzz with clang) and by the replay test of the normal build,
// which feeds it every file of tests/fixtures/fuzz/<name>/.
//
// A target returns normally for any input its code must survive (errors the code documents are
// caught inside), and raises Broken when one of its own invariants fails. Anything else that
// escapes, and every crash or sanitizer report, is a fault of the code under test.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jw::fuzz {

class Broken : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

inline void Check(bool ok, const std::string& what) {
    if (!ok) throw Broken(what);
}

struct Target {
    const char* name;
    void (*run)(std::string_view input);
};

const std::vector<Target>& Targets();
const Target* FindTarget(std::string_view name);

// The targets.
void Dfm(std::string_view input);
void Template(std::string_view input);
void Report(std::string_view input);
void Script(std::string_view input);
void ScriptForm(std::string_view input);
void Dbf(std::string_view input);
void Ini(std::string_view input);
void Codec(std::string_view input);

}  // namespace jw::fuzz
