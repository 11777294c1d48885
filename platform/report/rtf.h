#pragma once
// Rich text as a report prints it: the paragraphs of an RTF document as plain text (UTF-8, one
// '\n' per paragraph or line break), drawn in the component's own font.
#include <string>
#include <string_view>

namespace jw::report {

// Text that does not start with "{\rtf" is returned as it is. Characters come from \'hh in the
// document's code page (\ansicpg: 874 for Thai, else Windows Latin), \uN, and plain text; font,
// colour, picture and other non-text groups are skipped. Never reads outside the input, whatever
// it holds.
std::string RtfToText(std::string_view rtf);

}  // namespace jw::report
