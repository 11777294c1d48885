#pragma once
// The text layer of PDF files that Qt's PDF writer produced.
//
// Qt writes text as glyph numbers and maps each glyph back to a character through the font's
// character map. Thai fonts position marks through glyph variants (tone marks lowered, shifted
// left, descenderless YO YING) that the character map reaches only at private-use code points
// (U+F700..U+F71A), and they draw SARA AM as NIKHAHIT + SARA AA: a reader would get "บาน" or
// "น\u0E4Dา" instead of what was printed. So each drawn text is wrapped in a marked-content span
// whose ActualText is the text itself, which readers (pdftotext, viewers' search and copy) use in
// place of the glyphs' own mapping.
//
// The renderer draws an invisible marker rectangle far off the page before and after each text
// item (the index of the text in its coordinates); AddActualText turns the markers of the finished
// file into "/Span <</ActualText <FEFF...>>> BDC" ... "EMC" (the EMC right after the text's last
// text object, where the text matrix is the one its glyphs were drawn with) and writes the file
// again with its cross-reference table rebuilt.
#include <string>
#include <string_view>
#include <vector>

class QPainter;

namespace jw::report::pdftext {

// Whether Qt's own mapping of the text's glyphs could read back wrong: Thai with marks above or
// below, or SARA AM. Other texts (Latin, digits, Thai consonants and spacing vowels) map exactly.
bool NeedsActualText(std::string_view utf8);

// Draws the opening (or closing) marker of text number index.
void DrawMarker(QPainter& p, std::size_t index, bool opening);

// Rewrites the file at path; texts[i] is the text of marker i. False when the file is not in the
// form expected (it is then left as Qt wrote it, its text layer as Qt mapped it).
bool AddActualText(const std::string& path, const std::vector<std::string>& texts);
// The same on the bytes of a file in memory.
bool AddActualText(std::string& pdf, const std::vector<std::string>& texts);

}  // namespace jw::report::pdftext
