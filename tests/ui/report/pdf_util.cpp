/*
 * Runs the PDF command-line tools pdftotext, pdffonts and pdfinfo through a shell and returns what
 * they print, so tests can inspect written files as a reader would. Each wrapper quotes the path
 * and merges stderr into the output, so a tool's error message lands in the returned text.
 * NoBlanks strips spaces, tabs and line and page breaks.
 */
#include "pdf_util.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/core/strings.h"

namespace jw::report::test {

namespace {
// pclose, as the deleter, closes the pipe on every exit. Only a failed popen throws; a command
// that fails still returns whatever it printed.
std::string Run(const std::string& cmd) {
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    if (!p) throw std::runtime_error("cannot run " + cmd);
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
    return out;
}
}  // namespace

std::string PdfText(const std::string& path, bool layout) {
    return Run(std::string("pdftotext -enc UTF-8 ") + (layout ? "-layout " : "") + "'" + path + "' - 2>&1");
}

std::string PdfFonts(const std::string& path) { return Run("pdffonts '" + path + "' 2>&1"); }

int PdfPages(const std::string& path) {
    std::string info = Run("pdfinfo '" + path + "' 2>&1");
    auto pos = info.find("Pages:");
    if (pos == std::string::npos) throw std::runtime_error("pdfinfo: " + info);
    // Skips the 6 characters of "Pages:"; stoi then skips the blanks after them and stops at the
    // newline.
    return std::stoi(info.substr(pos + 6));
}

std::string NoBlanks(const std::string& utf8) {
    std::string out;
    for (char c : utf8)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out += c;
    return out;
}

}  // namespace jw::report::test
