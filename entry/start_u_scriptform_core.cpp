/*
 * Finds, reads and writes the script units and form layouts the runner uses. It covers the
 * per-user script folder, a sibling file matched without case, whole-file and line-joined reads,
 * and the export of a sys_app_script row to a .pas/.dfm pair that the runner then loads.
 */
#include "entry/start_u_scriptform_core.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "connection/DSDMu.h"
#include "platform/core/ini.h"
#include "platform/db/packet.h"
#include "platform/sys/folders.h"

namespace fs = std::filesystem;

std::string InterpreterUnitName(const std::string& fileName) { return ReplaceAll(fileName, " ", "_"); }

std::string KalvexScriptFolder() {
    std::string base;
    // Only an absolute XDG_DATA_HOME counts. For example, "/data" gives
    // "/data/jabwell/kalvex_script/", while a relative or empty value falls back to the home
    // folder.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') base = x;
    else base = jw::HomeFolder() + "/.local/share";
    return base + "/jabwell/kalvex_script/";
}

std::string FindBesideIgnoringCase(const std::string& file, const std::string& extension) {
    fs::path p(file);
    fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string found = jw::FindFileIgnoringCase((folder / (p.stem().string() + extension)).string());
    std::error_code ec;
    // A match that is not a regular file, such as a folder or nothing found, gives "".
    return fs::is_regular_file(found, ec) ? found : std::string();
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open file \"" + path + "\"");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ScriptFolderUnitSource(const std::string& scriptFolder, const std::string& unitName, std::string& source) {
    std::string file = scriptFolder + unitName + ".pas";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return false;
    // read as lines and joined with line breaks
    std::ifstream in(file, std::ios::binary);
    std::string line, out;
    bool first = true;
    // Each trailing CR is dropped and the lines are joined with CRLF, with no break after the last
    // one. Both "a\r\nb\n" and "a\nb" give "a\r\nb".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!first) out += "\r\n";
        out += line;
        first = false;
    }
    source = out;
    return true;
}

namespace {
void WriteFile(const std::string& path, const jw::Value& v) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("Cannot create file \"" + path + "\"");
    // A Bytes value is written raw; any other type is written through its text form.
    const std::string& bytes = v.type() == jw::ValueType::Bytes ? v.bytes().data : v.asText();
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("Cannot write file \"" + path + "\"");
}
}  // namespace

std::string WriteKalvexScriptFiles(const std::string& name, const std::string& folder) {
    jw::Packet p = GetDataSet("select * from sys_app_script where script_name = " + QuotedSQL(name) + " ");
    // With no matching row this returns "" before the folder is made. Only the first row is
    // written.
    if (p.rows.empty()) return {};
    if (!jw::ForceDirectories(folder)) throw std::runtime_error("Unable to create directory " + folder);
    // For example, "Sales Report" becomes "Sales_Report" and is written as Sales_Report.pas and
    // Sales_Report.dfm.
    std::string n = ReplaceAll(name, " ", "_");
    // a name is a file name here, never a path
    if (n.find('/') != std::string::npos || n == "." || n == "..")
        throw std::runtime_error("Invalid script name \"" + name + "\"");
    int text = p.fieldIndex("script_text"), dfm = p.fieldIndex("script_dfm");
    if (text < 0 || dfm < 0) throw std::runtime_error("Table sys_app_script has no script_text or script_dfm");
    const jw::Row& row = p.rows.front();
    WriteFile(folder + n + ".pas", row[static_cast<std::size_t>(text)]);
    WriteFile(folder + n + ".dfm", row[static_cast<std::size_t>(dfm)]);
    return folder + n + ".pas";
}
