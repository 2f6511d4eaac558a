/*
 * Feeds a table of texts to TryStrToInt and compares each answer with the expected int, or with an
 * empty optional where the whole text must be refused.
 */
#include "platform/strtoint.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/types.h"

namespace {

struct Case {
  // A std::string rather than a C string, so the last case can hold a NUL after the 5, kept by its
  // explicit length of 2.
  std::string text;
  // Empty means refused, which keeps a refusal distinct from a parsed 0.
  std::optional<int> value;
};

TEST(StrToInt, AcceptsLeadingBlanksSignedDecimalAndPrefixedHexOnly) {
  // Both int limits are tried with their neighbours: 2147483647 parses and 2147483648 does not.
  // Hex has the same ceiling, so $80000000 is refused, not wrapped to a negative.
  const Case cases[] = {
      {" 7", 7},
      {"\t 8", 8},
      {"$A", 10},
      {"0x1F", 31},
      {"0X1f", 31},
      {"x1f", 31},
      {"X10", 16},
      {"0", 0},
      {"30", 30},
      {"-1", -1},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"$7FFFFFFF", 2147483647},
      {"7 ", std::nullopt},  // trailing blank
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"abc", std::nullopt},
      {"A", std::nullopt},  // hex needs its prefix
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"-$A", std::nullopt},
      {"$-1", std::nullopt},
      {"$ A", std::nullopt},
      {"1.5", std::nullopt},
      {"1e3", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$80000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"\xEF\xBC\x95", std::nullopt},  // full-width 5
      {std::string("5\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make leading and trailing blanks visible in a failure message.
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(TryStrToInt(c.text), c.value);
  }
}

}  // namespace
