/*
 * Gives each process a private work folder under the temporary folder and copies one
 * `reporttemplate` row's four columns into fixed-named files there for a print to read.
 * ReportWorkFolder makes the folder on first use, checks it, and caches its path in workFolder,
 * which every other routine goes through. ExtractReportTemplate clears the previous files, reads
 * the row and writes each column, and sets extractedName only once all four files exist.
 * RemoveReportWorkFolder clears both strings, and the static FolderAtExit calls it at normal
 * process end.
 */
#include "connection/DSDMu_report.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DSDMu.h"
#include "connection/MiscUtil.h"

namespace fs = std::filesystem;

namespace {

// A folder name is this prefix followed by the decimal pid, e.g. "jabwell-print-4312", which
// RemoveOrphanFolders parses back into a pid.
constexpr std::string_view kFolderPrefix = "jabwell-print-";

// Defined before folderAtExit, so it is destroyed after it.
std::string workFolder;


// Cleared when an extraction starts and when the folder is removed, so a failed extraction leaves
// it "".
std::string extractedName;

// Removes the folder of this process when it ends.
struct FolderAtExit {
    // Runs during static destruction at normal exit, while workFolder is still alive because it is
    // defined earlier.
    ~FolderAtExit() { RemoveReportWorkFolder(); }
} folderAtExit;

// Work folders of processes that no longer run.
void RemoveOrphanFolders(const std::string& temp) {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(temp, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        const std::string digits = name.substr(kFolderPrefix.size());
        // A name with anything but digits after the prefix, e.g. "jabwell-print-12a", is skipped,
        // so strtol only ever sees a whole number.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        // The process's own folder is kept, and a pid of 0 or below never reaches kill.
        if (pid <= 0 || pid == long(getpid())) continue;
        // Signal 0 only tests whether the process exists; EPERM means it exists under another
        // user, so its folder stays. Any other failure means the process is gone.
        if (kill(pid_t(pid), 0) == 0 || errno == EPERM) continue;
        std::error_code rm;
        // Removal errors go into rm and are ignored, so a folder that cannot be removed just
        // stays.
        fs::remove_all(e.path(), rm);
    }
}

void WriteWorkFile(const std::string& path, const jw::Value& v) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    // A Null value leaves the file empty, because trunc has already cleared it.
    if (!v.isNull()) {
        const std::string& bytes = v.type() == jw::ValueType::Bytes ? v.bytes().data
                                   : v.isText()                     ? v.text()
                                                                    : v.asText();
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // Errors that only surface when close flushes the stream are caught by the check after it.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

void RemoveWorkFiles(const std::string& folder) {
    // The script SQL file is removed too, although nothing here writes it. Unlink errors are
    // ignored because most of these files may not exist.
    for (const char* f : {kReportScriptSqlFile, kReportTemplateFile, kReportSqlFile, kReportScriptFile,
                          kReportScriptFormFile})
        ::unlink((folder + f).c_str());
}

}  // namespace

std::string ReportWorkFolder() {
    std::string& folder = workFolder;
    struct stat st {};
    // The cached path is reused only while lstat still finds a real directory there rather than a
    // link; otherwise the folder is made again.
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    const std::string temp = GetTempFolder();
    if (temp.empty()) throw ReportTemplateError(TempFolderRefusal());
    const std::string path = temp + std::string(kFolderPrefix) + std::to_string(getpid()) + "/";
    // The sweep for orphan folders runs only when no folder is cached: the first use, or the first
    // use after RemoveReportWorkFolder.
    if (folder.empty()) RemoveOrphanFolders(temp);
    // EEXIST is accepted here; the ownership and mode check below decides whether an existing
    // folder may be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw ReportTemplateError("The report work folder " + path + " cannot be made: " + std::strerror(errno));
    // Ours alone: a folder of this name left by someone else, or a link, is not used.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0)
        throw ReportTemplateError("The report work folder " + path + " is not a private folder of this user");
    folder = path;
    return folder;
}

std::string ReportWorkFile(std::string_view name) { return ReportWorkFolder() + std::string(name); }

void RemoveReportWorkFolder() {
    std::string& folder = workFolder;
    if (folder.empty()) return;
    std::error_code ec;
    // The error_code overload does not throw, which matters when this runs from FolderAtExit's
    // destructor.
    fs::remove_all(folder, ec);
    folder.clear();
    extractedName.clear();
}

const std::string& ExtractedReportName() { return extractedName; }

void ExtractReportTemplate(std::string_view name) {
    // The folder is obtained before anything is removed, so a folder failure raises its own
    // ReportTemplateError.
    const std::string folder = ReportWorkFolder();
    extractedName.clear();
    RemoveWorkFiles(folder);
    // Removes whatever this extraction wrote and returns the error naming the report; each caller
    // throws it.
    auto fail = [&](const std::string& why) {
        RemoveWorkFiles(folder);
        return ReportTemplateError("The report " + std::string(name) + " could not be prepared for printing: " + why);
    };
    if (DSDM) DSDM->fcds.Close();
    jw::Packet p;
    try {
        p = GetDataSet("select * from reporttemplate where name=" + QuotedSQL(name) + " ");
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
    if (p.rows.empty()) throw fail("there is no such report");
    const struct {
        const char* column;
        const char* file;
    } columns[] = {{"template", kReportTemplateFile},
                   {"sqltext", kReportSqlFile},
                   {"script", kReportScriptFile},
                   {"script_dfm", kReportScriptFormFile}};
    try {
        for (const auto& c : columns) {
            // A missing column is an error rather than a skipped file, so the files either all
            // match one row or are removed.
            const int i = p.fieldIndex(c.column);
            if (i < 0) throw std::runtime_error(std::string("reporttemplate has no column ") + c.column);
            // Only the first row is used when several rows share the name.
            WriteWorkFile(folder + c.file, p.rows.front()[std::size_t(i)]);
        }
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
    extractedName = std::string(name);
}
