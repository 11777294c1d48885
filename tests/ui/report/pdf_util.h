#pragma once
#include <string>

namespace jw::report::test {

// Text of a PDF file through pdftotext (UTF-8); raises when the tool fails.
std::string PdfText(const std::string& path, bool layout = false);
// The font table of pdffonts (name, type, embedded ...).
std::string PdfFonts(const std::string& path);
// Number of pages through pdfinfo.
int PdfPages(const std::string& path);

// The text without blanks, line and page breaks: how items that pdftotext joins or splits
// compare, every character (Thai marks included) kept.
std::string NoBlanks(const std::string& utf8);

}  // namespace jw::report::test
