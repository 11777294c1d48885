#pragma once
// Number and text formatting with the platform's (Delphi's) pictures:
// FormatFloat('#,##0.00', x), Format('%-10s %5.2f', [...]), FloatToStrF, IntToHex.
// Decimal rounding takes the value to 15 significant digits first and then rounds halves away
// from zero, so 1.005 with two decimals gives 1.01 as a reader of the number expects.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/format_settings.h"
#include "platform/script/script_value.h"

namespace jw {

// Sections "positive;negative;zero"; 0 # . , E+ E- e+ e- "text" 'text'. An empty picture gives
// FloatToStr.
std::string FormatFloat(std::string_view picture, double value, const FormatSettings& fs = formatSettings());

// %[index:][-][width][.precision]type with d u e f g n m s x and %%; * takes width or precision
// from the arguments. Arguments must fit their type as in the platform: an integer for d/u/x,
// a real or a date (not an integer) for e/f/g/n/m, a string for s; otherwise ConvertError
// "Format '...' invalid or incompatible with argument". Null and Unassigned print as "" with %s.
std::string Format(std::string_view format, const std::vector<ScriptValue>& args,
                   const FormatSettings& fs = formatSettings());

// Fixed-point text with the given decimals (no thousands separators), as %.nf.
std::string FormatFixed(double value, int decimals, bool thousands, const FormatSettings& fs = formatSettings());
std::string IntToHex(std::int64_t value, int digits);
// The value rounded to the given decimals on its 15-digit decimal form: halves away from zero,
// or to the even neighbour when bankers is set (RoundTo, SimpleRoundTo).
double RoundDecimal(double value, int decimals, bool bankers);

}  // namespace jw
