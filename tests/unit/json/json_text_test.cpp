/*
 * Checks the text helpers behind error messages and JSON output: describe_unexpected names a
 * parsed value's kind together with its literal, invalid_type wraps that as "invalid type: ...,
 * expected ...", quote writes a string as a JSON literal, and number prints a double in its
 * shortest form, or null when it is not finite.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/json_text.h"

namespace tesmar::json {
namespace {

TEST(JsonText, DescribesUnexpectedValuesInTheReadersWords) {
  const struct {
    const char* json_text;
    const char* expected;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"-1", "integer `-1`"},
      {"4294967296", "integer `4294967296`"},
      {"720.5", "floating point `720.5`"},
      {"720.0", "floating point `720.0`"},
      {"7.2e2", "floating point `720.0`"},
      {"0.1", "floating point `0.1`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"\"https://a\"", "string \"https://a\""},
      {"\"say \\\"hi\\\"\\\\ \\n\\t\\u0001\"", "string \"say \\\"hi\\\"\\\\ \\n\\t\\u{1}\""},
      {"[1,2]", "sequence"},
      {"{\"a\":1}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_unexpected(nlohmann::json::parse(c.json_text)), c.expected) << c.json_text;
  }
}

TEST(JsonText, InvalidTypeMessage) {
  EXPECT_EQ(invalid_type(nlohmann::json("false"), "a boolean"), "invalid type: string \"false\", expected a boolean");
}

TEST(JsonText, QuotesWithStandardEscapes) {
  EXPECT_EQ(quote("a\"b\\c\n\x01视"), "\"a\\\"b\\\\c\\n\\u0001视\"");
  EXPECT_EQ(nlohmann::json::parse(quote("\b\f\r\t")).get<std::string>(), "\b\f\r\t");
  EXPECT_EQ(quote("plain text first, then \"q\""), "\"plain text first, then \\\"q\\\"\"");
  EXPECT_EQ(quote(""), "\"\"");
}

// Whole numbers keep a trailing .0, and 1e300 only has to parse back to the same double, whatever
// its spelling.
TEST(JsonText, NumbersAreShortestAndNonFiniteIsNull) {
  EXPECT_EQ(number(0.5), "0.5");
  EXPECT_EQ(number(0.1), "0.1");
  EXPECT_EQ(number(1.0), "1.0");
  EXPECT_EQ(number(1234567.0), "1234567.0");
  EXPECT_EQ(number(std::nan("")), "null");
  EXPECT_EQ(number(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(nlohmann::json::parse(number(1e300)).get<double>(), 1e300);
}

}  // namespace
}  // namespace tesmar::json
