// Text to integer, as the number prompt accepts it: leading blanks, then
// either decimal digits with an optional sign, or hexadecimal digits after
// "$", "x" or "0x" (x in either case). Anything else fails, trailing blanks and
// empty text included, and so does a value outside 32-bit signed range.
#pragma once

#include <optional>
#include <string_view>

std::optional<int> TryStrToInt(std::string_view text);
