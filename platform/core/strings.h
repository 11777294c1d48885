#pragma once
// String routines with the platform's meaning. Text is UTF-8; case mapping touches ASCII only,
// as the platform's UpperCase/LowerCase do.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jw {

// Trim removes leading and trailing blanks and control characters (bytes <= ' ').
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);   // case-insensitive
bool StartsStr(std::string_view prefix, std::string_view s);     // case-sensitive
bool ContainsText(std::string_view s, std::string_view sub);

std::string IntToStr(std::int64_t v);
bool TryStrToInt(std::string_view s, std::int64_t& out);  // decimal or $hex, surrounding blanks allowed
std::int64_t StrToInt(std::string_view s);                // throws ConvertError
std::int64_t StrToIntDef(std::string_view s, std::int64_t def);

// Case-sensitive replacement of every occurrence; the replacement is not searched again.
std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to);
std::vector<std::string> SplitString(std::string_view s, char sep);
// Two upper-case hex digits a byte.
std::string HexText(std::string_view bytes);
std::string JoinStrings(const std::vector<std::string>& parts, std::string_view sep);

// UTF-8 helpers: code points of a text, and back.
std::u32string Utf8ToU32(std::string_view s);
std::string U32ToUtf8(std::u32string_view s);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace jw
