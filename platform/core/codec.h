#pragma once
// Code page 874 / TIS-620, the single-byte Thai encoding of Windows workstations and of
// tis620 databases. The program works in UTF-8 and converts at the boundaries.
#include <string>
#include <string_view>

namespace jw {

// Every byte maps to one code point; bytes without a character map to U+FFFD.
std::string Cp874ToUtf8(std::string_view bytes);
// Characters without a byte become '?'. Invalid UTF-8 bytes are taken as code page 874 bytes.
std::string Utf8ToCp874(std::string_view text);
// True when the text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

// UTF-16 bytes (no byte-order mark) to UTF-8; unpaired surrogates and a trailing odd byte give U+FFFD.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian);
// UTF-8 to UTF-16 bytes (no byte-order mark); invalid UTF-8 bytes are taken as code page 874 bytes.
std::string Utf8ToUtf16(std::string_view text, bool bigEndian);

}  // namespace jw
