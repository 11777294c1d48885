/*
 * Lists every fuzz target by name and finds one by exact, case-sensitive name, with nullptr when
 * none matches; the table is static, so returned pointers stay valid.
 */
#include "fuzz/targets.h"

namespace jw::fuzz {

const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = {
        {"dfm", Dfm},
        {"template", Template},
        {"report", Report},
        {"script", Script},
        {"scriptform", ScriptForm},
        {"dbf", Dbf},
        {"ini", Ini},
        {"codec", Codec},
    };
    return targets;
}

const Target* FindTarget(std::string_view name) {
    for (const auto& t : Targets())
        if (name == t.name) return &t;
    return nullptr;
}

}  // namespace jw::fuzz
