#pragma once
// What the targets share: a Qt application on the offscreen platform, a scratch folder, and an
// interpreter that cannot touch the machine or wait.
#include <string>

namespace jw {
class Interpreter;
}

namespace jw::fuzz {

// A QApplication once per process (QT_QPA_PLATFORM=offscreen unless set); messages go nowhere.
void EnsureApplication();
// A folder of the process's own below TMPDIR (or /tmp), made once.
const std::string& ScratchDir();
// Writes bytes to a file (std::runtime_error when it cannot).
void WriteFile(const std::string& path, std::string_view bytes);

// Statements one script run may execute before it is stopped (HostFatal), as the print road's
// Cancel stops it: scripts that never end stay cheap.
inline constexpr unsigned kScriptSteps = 20000;
// Makes an interpreter safe for any source: the statement budget above, a bounded call depth,
// no files written, read or deleted, no sleeping, no boxes. Before Load.
void Sandbox(Interpreter& in);

}  // namespace jw::fuzz
