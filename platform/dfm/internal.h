#pragma once
// Pieces shared by the readers and writers of component streams.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dfm/dfm.h"

namespace jw::dfm::detail {

// Shortest text that reads back to the same number ("1.5", "1e+20", "-0").
std::string ShortestDouble(double v);
std::string ShortestFloat(float v);
// Currency amount times 10000 as a decimal amount ("-1.2345").
std::string CurrencyText(std::int64_t scaled);

// Bytes of a stream's old-style string or name: kept when they are valid UTF-8 and
// `utf8` is set, otherwise taken as code page 874.
std::string DecodeLegacy(std::string_view bytes, bool utf8);
// UTF-8 with every invalid byte replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);
// Next code point of UTF-8 text at i (advancing i); U+FFFD for an invalid byte.
char32_t NextCodePoint(std::string_view s, std::size_t& i);

// x87 extended precision (10 bytes, little-endian) to and from double.
double ExtendedToDouble(const unsigned char* p);
void DoubleToExtended(double v, unsigned char* out);

}  // namespace jw::dfm::detail
