// Fuzzes the number entry's conversion with arbitrary text and compares it
// with a reference written differently: the accepted forms are matched first,
// then the digits are range-checked as text before any arithmetic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/strtoint.h"

namespace {

void Require(bool ok, const char* what, std::string_view text) {
  if (ok) return;
  std::fprintf(stderr, "strtoint fuzz: %s for \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Leading blanks (space, tab); then "0x"/"0X", "$", "x" or "X" and hex
// digits, or an optional sign and decimal digits; nothing after the digits.
// The magnitude must fit: at most 2^31 - 1, or 2^31 for a negative decimal.
std::optional<int> Reference(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t");
  std::string_view rest = start == std::string_view::npos ? "" : text.substr(start);

  bool hex = false, negative = false;
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (StartsWith(rest, prefix)) {
      hex = true;
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (!hex && (StartsWith(rest, "+") || StartsWith(rest, "-"))) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  for (char c : rest)
    if (!(hex ? IsHex(c) : IsDecimal(c))) return std::nullopt;

  const std::size_t first = rest.find_first_not_of('0');
  const std::string digits(first == std::string_view::npos ? "0" : rest.substr(first));
  if (digits.size() > (hex ? 8u : 10u)) return std::nullopt;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
  if (magnitude > limit) return std::nullopt;
  const long long value = negative ? -static_cast<long long>(magnitude) : magnitude;
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<int> expected = Reference(text);
  const std::optional<int> got = TryStrToInt(text);
  Require(got == expected, "TryStrToInt disagrees with the reference", text);
  return 0;
}
