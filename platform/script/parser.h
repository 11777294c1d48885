#pragma once
#include <string>

#include "platform/script/ast.h"

namespace jw::script {

// Parses source into a new unit of the machine (used units are loaded through the machine's
// unit-source callback). Throws ScriptError.
Unit* ParseUnit(Machine& m, const std::string& source, const std::string& defaultName);

}  // namespace jw::script
