#pragma once
// Reads the #include lines of the source tree and reports what breaks the layering:
// - a file under platform/ that includes a subsystem header (connection/, entry/, reports/,
//   resync/, forms/ and the ui_*.h headers generated from forms/*.ui);
// - a cycle between platform layers (platform/<layer>/... including platform/<other>/...);
// - a file of the data path (platform/core, db, data, connection/ outside connection/ui,
//   resync/) that includes a Qt header, directly or through the project's own headers.
#include <filesystem>
#include <string>
#include <vector>

namespace jw::arch {

struct Violation {
    std::string file;  // relative to the root
    int line = 0;
    std::string include;  // as written, with its brackets
    std::string why;
    std::string text() const;  // "file:line: #include X: why"
};

std::vector<Violation> CheckLayers(const std::filesystem::path& root);

}  // namespace jw::arch
