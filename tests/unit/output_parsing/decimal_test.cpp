/*
 * Checks that parse_decimal reads a whole string as a double or gives nullopt. It accepts an
 * optional sign with digits and an optional dot, an optional exponent, or inf, infinity and nan in
 * any letter case. The result is the nearest double, and zeros and infinities keep their sign.
 * Nothing else passes, not even surrounding blanks.
 */
#include "util/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace tesmar::text {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct NumberCase {
  std::string text;
  double expected;
};

class DecimalNumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(DecimalNumberText, ReadsTheNearestDouble) {
  const auto value = parse_decimal(GetParam().text);
  ASSERT_TRUE(value.has_value()) << GetParam().text;
  EXPECT_EQ(*value, GetParam().expected) << GetParam().text;
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so signbit tells them apart for -1e-400, which
  // underflows to -0.0.
  EXPECT_EQ(std::signbit(*value), std::signbit(GetParam().expected)) << GetParam().text;
}

// 9007199254740993 is 2^53 + 1, which has no double, and rounds to 2^53. The value just above half
// the least subnormal rounds up to that subnormal. Exponents far beyond any range still give inf
// or 0 instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Accepted, DecimalNumberText,
    ::testing::Values(NumberCase{"0", 0.0}, NumberCase{"45.3", 45.3}, NumberCase{"+2", 2.0}, NumberCase{"-3", -3.0},
                      NumberCase{".5", 0.5}, NumberCase{"5.", 5.0}, NumberCase{"-.5", -0.5}, NumberCase{"1e3", 1000.0},
                      NumberCase{"1E+3", 1000.0}, NumberCase{"25e-1", 2.5}, NumberCase{"0.1", 0.1},
                      NumberCase{"007", 7.0}, NumberCase{"9007199254740993", 9007199254740992.0},
                      NumberCase{"2.4703282292062328e-324", 4.9406564584124654e-324}, NumberCase{"inf", kInf},
                      NumberCase{"-Infinity", -kInf}, NumberCase{"+INF", kInf}, NumberCase{"1e400", kInf},
                      NumberCase{"-1e400", -kInf}, NumberCase{"1e-400", 0.0}, NumberCase{"-1e-400", -0.0},
                      NumberCase{"0.0001e99999999999999999999", kInf}, NumberCase{"1000e-99999999999999999999", 0.0}));

TEST(DecimalNumberText, ReadsNanInAnyLetterCase) {
  // NaN never equals itself, so isnan is the only check.
  for (const char* text : {"nan", "NaN", "-NAN", "+nan"}) {
    const auto value = parse_decimal(text);
    ASSERT_TRUE(value.has_value()) << text;
    EXPECT_TRUE(std::isnan(*value)) << text;
  }
}

TEST(DecimalNumberText, RejectsEverythingElse) {
  // Only ASCII digits count, as the Arabic-Indic digit shows. Hex, digit separators, a comma, a
  // partial "infinity", "nan(1)" and doubled signs are all refused.
  for (const char* text :
       {"",      " 1",  "1 ",      "\t1",       ".",      "+",   "-",   "e5",    "1e",     "1e+", "1.2.3", "0x10",
        "1_000", "1,5", "infinit", "infinityy", "nan(1)", "--1", "+-1", "1e5.0", "1.5MiB", "١",   "1e 5"}) {
    EXPECT_EQ(parse_decimal(text), std::nullopt) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace tesmar::text
