/*
 * Skips blanks, picks the base from the prefix and passes the rest to one digit loop, which counts
 * in 64 bits so that a value past the int range is caught before narrowing.
 */
#include "platform/strtoint.h"

#include <cstdint>
#include <limits>

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits in `base` up to the end of the text, at least one; nullopt for any
// other character or a value beyond `limit`.
std::optional<std::int64_t> Digits(std::string_view text, int base, std::int64_t limit) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    // Cannot overflow: `value` is within `limit`, at most 2147483648 here, before each step.
    value = value * base + digit;
    if (value > limit) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<int> TryStrToInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);

  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  std::string_view hex;
  if (text.size() >= 1 && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
    hex = text.substr(1);
  } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = text.substr(2);
  } else {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
    // Only a minus sign admits the magnitude 2147483648, so "-2147483648" parses and "2147483648"
    // fails.
    const auto value = Digits(text, 10, negative ? kMax + 1 : kMax);
    if (!value) return std::nullopt;
    return static_cast<int>(negative ? -*value : *value);
  }
  // Hexadecimal takes no sign and does not wrap to negative: "$7FFFFFFF" passes, "$80000000"
  // exceeds the limit, and "-$10" went to the decimal branch, where '$' is no digit.
  const auto value = Digits(hex, 16, kMax);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}
