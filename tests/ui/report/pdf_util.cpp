#include "pdf_util.h"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "platform/core/strings.h"

namespace jw::report::test {

namespace {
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
    return std::stoi(info.substr(pos + 6));
}

std::string ThaiSkeleton(const std::string& utf8) {
    std::string out;
    for (char32_t c : Utf8ToU32(utf8)) {
        if (c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) || (c >= 0x0E47 && c <= 0x0E4E)) continue;
        if ((c >= 0xE000 && c <= 0xF8FF) || c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') continue;
        if (c == 0x0E33) c = 0x0E32;
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace jw::report::test
