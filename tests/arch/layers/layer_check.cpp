/*
 * Reads the #include lines of every source file under the top folders, resolves each include to a
 * project file, and checks them against three layering rules. Checker::run needs scan first,
 * because every check reads files_ and the targets that scan stores. Each check appends Violations
 * to out_, and run sorts them by file, line and reason, so the order of the checks does not show
 * in the result. qtRoad caches, per file, whether and how that file reaches Qt, so the data-path
 * check follows each header's includes only once.
 */
#include "layer_check.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace fs = std::filesystem;

namespace jw::arch {

// For example, "platform/core/qt.cpp:1: #include <QString>: the data path includes a Qt header".
std::string Violation::text() const { return file + ":" + std::to_string(line) + ": #include " + include + ": " + why; }

namespace {

// Only these folders are scanned, and a resolved include counts only when its first folder is one
// of them.
const std::set<std::string> kTopFolders = {"platform", "connection", "entry", "reports", "resync", "forms"};
// platform is left out, so an include of a platform/ file is never a subsystem include.
const std::set<std::string> kSubsystems = {"connection", "entry", "reports", "resync", "forms"};
const std::set<std::string> kDataPathLayers = {"core", "db", "data"};
// Matched exactly against path::extension(), which keeps the dot.
const std::set<std::string> kSourceExtensions = {".h", ".hh", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inl", ".ipp"};

struct Include {
    // Counted from 1, as reported.
    int line = 0;
    std::string written;  // with its brackets
    std::string path;     // between the brackets
    // True for <...>, which is then looked up from the root only.
    bool angle = false;
    std::string target;   // the project file it names, relative to the root; "" when none
};

struct Source {
    std::vector<Include> includes;
};

// A string shorter than the prefix compares unequal, so it gives false.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Without a slash the whole string is returned, since substr(0, npos) takes everything.
std::string FirstPart(const std::string& rel) { return rel.substr(0, rel.find('/')); }

// "db" for platform/db/session.h; "" outside platform/
std::string LayerOf(const std::string& rel) {
    // A file directly in platform/ (platform/x.h) has no layer either.
    if (!StartsWith(rel, "platform/")) return "";
    // 9 is the length of "platform/".
    std::string rest = rel.substr(9);
    std::size_t k = rest.find('/');
    return k == std::string::npos ? "" : rest.substr(0, k);
}

bool IsDataPath(const std::string& rel) {
    if (kDataPathLayers.count(LayerOf(rel))) return true;
    // All of connection/ except connection/ui/ is on the data path.
    if (StartsWith(rel, "connection/")) return !StartsWith(rel, "connection/ui/");
    // The entry's window-free core: the save's writer, the start-up loads, the script vocabulary.
    for (const char* core : {"entry/start_u_core", "entry/start_u_save.h", "entry/start_u_script.", "entry/start_u_script_objects.",
                             "entry/start_u_export.", "entry/start_u_scriptform_core"})
        if (StartsWith(rel, core)) return true;
    // All of resync/ is on the data path. Anything not matched above, such as platform/ui, forms/,
    // reports/ or the rest of entry/, is not.
    return StartsWith(rel, "resync/");
}

// <QString>, <QtWidgets/QWidget>, <QtCore>
bool IsQtHeader(const std::string& path) {
    std::string first = FirstPart(path);
    // Q followed by a capital, e.g. QString or QtWidgets/... is not matched here because of the
    // lowercase 't'.
    if (first.size() >= 2 && first[0] == 'Q' && std::isupper(static_cast<unsigned char>(first[1]))) return true;
    // Qt followed by a capital, e.g. QtCore or QtWidgets; a bare "Qt" is not matched.
    return first.size() > 2 && StartsWith(first, "Qt") && std::isupper(static_cast<unsigned char>(first[2]));
}

// Reads the #include lines of a file, skipping block comments.
std::vector<Include> ReadIncludes(const fs::path& file) {
    std::vector<Include> out;
    // In binary mode a CRLF file keeps its '\r', but it falls after the closing bracket, so the
    // path is unaffected.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Carried across lines, so a block comment spanning several lines hides every include inside
    // it.
    bool inComment = false;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string code;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (inComment) {
                if (line.compare(i, 2, "*/") == 0) inComment = false, ++i;
            } else if (line.compare(i, 2, "/*") == 0) {
                inComment = true, ++i;
            } else if (line.compare(i, 2, "//") == 0) {
                // The rest of the line is a line comment.
                break;
            } else {
                code += line[i];
            }
        }
        // code is the line with its comments removed; it must begin, after blanks, with '#'.
        std::size_t p = code.find_first_not_of(" \t");
        if (p == std::string::npos || code[p] != '#') continue;
        // Blanks are allowed between '#' and "include", and after it, as in "  #  include
        // \"x.h\"".
        p = code.find_first_not_of(" \t", p + 1);
        if (p == std::string::npos || code.compare(p, 7, "include") != 0) continue;
        p = code.find_first_not_of(" \t", p + 7);
        if (p == std::string::npos || (code[p] != '"' && code[p] != '<')) continue;
        char close = code[p] == '"' ? '"' : '>';
        std::size_t e = code.find(close, p + 1);
        // A line without the closing quote or '>' is ignored.
        if (e == std::string::npos) continue;
        Include inc;
        inc.line = n;
        inc.angle = close == '>';
        inc.path = code.substr(p + 1, e - p - 1);
        inc.written = code.substr(p, e - p + 1);
        out.push_back(inc);
    }
    return out;
}

class Checker {
public:
    explicit Checker(fs::path root) : root_(std::move(root)) {}

    // The sort makes the output deterministic; the reason breaks ties between two rules hitting
    // the same include line.
    std::vector<Violation> run() {
        scan();
        checkSubsystemIncludes();
        checkLayerCycles();
        checkQtInDataPath();
        std::sort(out_.begin(), out_.end(), [](const Violation& a, const Violation& b) {
            return std::tie(a.file, a.line, a.why) < std::tie(b.file, b.line, b.why);
        });
        return out_;
    }

private:
    fs::path root_;
    // Ordered by relative path, so every check visits files, and keeps the first evidence for each
    // edge, in path order.
    std::map<std::string, Source> files_;  // by path relative to the root
    std::vector<Violation> out_;

    void scan() {
        for (const std::string& top : kTopFolders) {
            fs::path dir = root_ / top;
            // A missing top folder is skipped.
            if (!fs::is_directory(dir)) continue;
            for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
                if (!it->is_regular_file() || !kSourceExtensions.count(it->path().extension().string())) continue;
                // generic_string uses '/', which all the prefix tests rely on.
                std::string rel = it->path().lexically_relative(root_).generic_string();
                files_[rel].includes = ReadIncludes(it->path());
            }
        }
        // Each include's target is stored once, here, for all three checks.
        for (auto& [rel, src] : files_)
            for (Include& inc : src.includes) inc.target = resolve(rel, inc);
    }

    // The project file an include names: beside the including file, then from the root (the
    // include path of every target); a ui_X.h generated from forms/X.ui is that form.
    std::string resolve(const std::string& from, const Include& inc) const {
        std::vector<fs::path> tries;
        if (!inc.angle) tries.push_back(fs::path(from).parent_path() / inc.path);
        tries.push_back(fs::path(inc.path));
        for (const fs::path& t : tries) {
            std::string rel = t.lexically_normal().generic_string();
            // A path that leaves the root, or names no existing file, moves on to the next try.
            if (StartsWith(rel, "..") || !fs::is_regular_file(root_ / rel)) continue;
            // An existing file outside the top folders (e.g. under tests/) does not count, and the
            // next try is used.
            if (kTopFolders.count(FirstPart(rel))) return rel;
        }
        std::string name = fs::path(inc.path).filename().string();
        if (StartsWith(name, "ui_") && fs::path(name).extension() == ".h") {
            // ui_DebugForm.h: the stem ui_DebugForm loses its first 3 characters and gives
            // forms/DebugForm.ui, used only when that file exists.
            std::string form = "forms/" + fs::path(name).stem().string().substr(3) + ".ui";
            if (fs::is_regular_file(root_ / form)) return form;
        }
        // a subsystem header that is not there (yet) still names its folder
        std::string rel = fs::path(inc.path).lexically_normal().generic_string();
        // e.g. "reports/ReportPrintU.h" is kept even when the file is absent. A bare "reports"
        // with no slash, or any other unresolved name (system and Qt headers included), gives "".
        return kSubsystems.count(FirstPart(rel)) && rel.find('/') != std::string::npos ? rel : "";
    }

    void add(const std::string& file, const Include& inc, std::string why) {
        out_.push_back({file, inc.line, inc.written, std::move(why)});
    }

    // A forms/ target here can only come from a ui_ header, as with platform/report/r.cpp and
    // ui_start_f.h giving forms/start_f.ui.
    void checkSubsystemIncludes() {
        for (auto& [rel, src] : files_) {
            if (!StartsWith(rel, "platform/")) continue;
            for (const Include& inc : src.includes)
                if (!inc.target.empty() && kSubsystems.count(FirstPart(inc.target)))
                    add(rel, inc, "platform/ includes a subsystem header (" + inc.target + ")");
        }
    }

    // The file and the include that first made an edge between two layers, reported for that step
    // of a cycle.
    struct Evidence {
        std::string file;
        Include inc;
    };

    void checkLayerCycles() {
        std::map<std::string, std::map<std::string, Evidence>> edges;  // layer -> layer -> first include
        for (auto& [rel, src] : files_) {
            std::string from = LayerOf(rel);
            if (from.empty()) continue;
            for (const Include& inc : src.includes) {
                std::string to = LayerOf(inc.target);
                // Includes of files outside platform/, of files with no layer, and within one
                // layer make no edge.
                if (to.empty() || to == from) continue;
                // try_emplace keeps the first include found, in path order and then line order.
                edges[from].try_emplace(to, Evidence{rel, inc});
            }
        }
        // every edge that closes a cycle: report the cycle once, with the include of each step
        std::set<std::vector<std::string>> reported;
        for (auto& [from, tos] : edges) {
            for (auto& [to, ev] : tos) {
                // The shortest way back from `to` to `from`; when one exists, the edge from->to
                // closes a cycle.
                std::vector<std::string> back = path(edges, to, from);
                if (back.empty()) continue;
                std::vector<std::string> cycle = {from};
                cycle.insert(cycle.end(), back.begin(), back.end());  // from -> to ... -> from
                // The last element repeats the first, so it is dropped. Rotating to the smallest
                // layer gives one key per cycle: data->db->data and db->data->db both become
                // [data, db], so the second is skipped.
                std::vector<std::string> key(cycle.begin(), cycle.end() - 1);
                std::rotate(key.begin(), std::min_element(key.begin(), key.end()), key.end());
                if (!reported.insert(key).second) continue;
                std::string shown;
                for (const std::string& l : cycle) shown += (shown.empty() ? "" : " -> ") + l;
                for (std::size_t i = 0; i + 1 < cycle.size(); ++i) {
                    // at() cannot fail, because every step of the cycle came from edges.
                    const Evidence& e = edges[cycle[i]].at(cycle[i + 1]);
                    add(e.file, e.inc, "platform layers include each other: " + shown);
                }
            }
        }
    }

    // Layers from `from` to `to` (both included) along the edges, shortest first; empty when none.
    static std::vector<std::string> path(std::map<std::string, std::map<std::string, Evidence>>& edges,
                                         const std::string& from, const std::string& to) {
        // The start's predecessor is "", which ends the walk back at 220; no real layer is empty,
        // because layers with an empty name never enter edges.
        std::map<std::string, std::string> prev;
        std::vector<std::string> queue = {from};
        prev[from] = "";
        for (std::size_t i = 0; i < queue.size(); ++i) {
            std::string at = queue[i];
            // Breadth-first, so the first time `to` is dequeued it has been reached in the fewest
            // steps; ties go to map order.
            if (at == to) {
                std::vector<std::string> p;
                for (std::string k = to; !k.empty(); k = prev[k]) p.push_back(k);
                std::reverse(p.begin(), p.end());
                return p;
            }
            // operator[] adds an empty entry for a layer with no outgoing edges, which contributes
            // nothing.
            for (auto& [next, ev] : edges[at])
                if (prev.try_emplace(next, at).second) queue.push_back(next);
        }
        return {};
    }

    // How a file reaches Qt ("platform/ui/grid.h:4 <QTableView>"), or nothing.
    std::optional<std::string> qtRoad(const std::string& rel) {
        auto memo = qtMemo_.find(rel);
        if (memo != qtMemo_.end()) return memo->second;
        // Marking the file before recursing makes an include cycle back to it find no road, so the
        // recursion ends.
        qtMemo_[rel] = std::nullopt;  // an include cycle ends here
        std::optional<std::string> road;
        // Any forms/ target reaches Qt through its generated header.
        if (StartsWith(rel, "forms/")) {
            road = rel + " (its generated ui_ header)";
        } else if (auto it = files_.find(rel); it != files_.end()) {
            for (const Include& inc : it->second.includes) {
                if (inc.target.empty() && IsQtHeader(inc.path)) {
                    road = rel + ":" + std::to_string(inc.line) + " " + inc.written;
                } else if (!inc.target.empty()) {
                    if (auto sub = qtRoad(inc.target)) road = rel + ":" + std::to_string(inc.line) + " -> " + *sub;
                }
                // The first road in include order is kept, e.g. connection/DSDMu.h gets
                // "platform/ui/grid.h:1 <QTableView>" through grid.h.
                if (road) break;
            }
        }
        qtMemo_[rel] = road;
        return road;
    }
    // nullopt means either "checked, no road" or "being checked".
    std::map<std::string, std::optional<std::string>> qtMemo_;

    // One violation per offending include of a data-path file: either a Qt header named directly,
    // or a project target whose road reaches Qt.
    void checkQtInDataPath() {
        for (auto& [rel, src] : files_) {
            if (!IsDataPath(rel)) continue;
            for (const Include& inc : src.includes) {
                if (inc.target.empty() && IsQtHeader(inc.path)) {
                    add(rel, inc, "the data path includes a Qt header");
                } else if (!inc.target.empty()) {
                    if (auto road = qtRoad(inc.target)) add(rel, inc, "the data path reaches Qt through " + *road);
                }
            }
        }
    }
};

}  // namespace

// A fresh Checker per call, so the cache and the results are never shared between calls.
std::vector<Violation> CheckLayers(const fs::path& root) { return Checker(root).run(); }

}  // namespace jw::arch
