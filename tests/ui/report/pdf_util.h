#pragma once
#include <string>

namespace jw::report::test {

// Text of a PDF file through pdftotext (UTF-8); raises when the tool fails.
std::string PdfText(const std::string& path, bool layout = false);
// The font table of pdffonts (name, type, embedded ...).
std::string PdfFonts(const std::string& path);
// Number of pages through pdfinfo.
int PdfPages(const std::string& path);

// Thai text as a reader searching a PDF can rely on: Qt writes Thai above and below marks
// (vowels U+0E31, U+0E34..U+0E3A, tone marks and signs U+0E47..U+0E4E) through glyph variants
// that may map to no character or to the private-use area, so the comparison ignores those
// marks, private-use characters and blanks; SARA AM compares as SARA AA (its NIKHAHIT is a mark).
// Every base consonant and every leading or following vowel has to be there, in order.
std::string ThaiSkeleton(const std::string& utf8);

}  // namespace jw::report::test
