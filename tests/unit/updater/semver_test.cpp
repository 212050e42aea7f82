/*
 * Checks the semantic-version parser, its canonical text form and its ordering. Valid texts must
 * parse into major, minor, patch, pre-release and build parts and print back unchanged. Invalid
 * texts must fail with a message naming the character and the part being parsed, and the
 * precedence chain checks every adjacent pair in both directions.
 */
#include <gtest/gtest.h>

#include "updater/semver.h"

namespace tesmar::updater {
namespace {

// A parse failure is recorded as a non-fatal expectation carrying the parser's reason. A default
// SemVer is returned so the calling comparison still runs.
SemVer version(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << parsed.error();
  return parsed ? *parsed : SemVer{};
}

// Round-tripping each text shows that build metadata such as "001" keeps its zeros and that the
// major number reaches the full unsigned 64-bit maximum.
TEST(SemVer, ValidTextsParseIntoTheirPartsAndWriteBackCanonically) {
  const struct {
    const char* text;
    SemVer parts;
  } cases[] = {
      {"0.1.4", {0, 1, 4, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},
      {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(version(c.text), c.parts) << c.text;
    EXPECT_EQ(to_string(version(c.text)), c.text);
  }
}

// Leading zeros are refused in numeric version numbers and pre-release identifiers but not in
// build metadata. 18446744073709551616, one past the 64-bit maximum, is out of range.
TEST(SemVer, InvalidTextsAreRefusedWithTheReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.3.4", "unexpected character '.' after patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' after patch version number"},
      {"1.2.3-", "empty identifier segment in pre-release"},
      {"1.2.3-a..b", "empty identifier segment in pre-release"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3-a_b", "unexpected character '_' in pre-release"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' in build metadata"},
      {"18446744073709551616.0.0", "value out of range for major version number"},
      // A character beyond ASCII is quoted whole, bytes that are none as U+FFFD: the text stays UTF-8.
      {"0.修复", "unexpected character '修' while parsing minor version number"},
      {"1.2.3-é", "unexpected character 'é' in pre-release"},
      {"1.2.3+\xFF", "unexpected character '\uFFFD' in build metadata"},
      {"1.2\xE4\xBF", "unexpected character '\uFFFD' after minor version number"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

// A numeric identifier ranks below an alphanumeric one even when, like 99999999999999999999999, it
// does not fit in 64 bits. Among build numbers, +2 sorts below +10, so they are compared by value
// rather than as text.
TEST(SemVer, PrecedenceRanksEachVersionBelowTheNext) {
  // Semantic Versioning 2.0.0's own example chain, then build metadata as the last key.
  const char* ascending[] = {
      "0.1.3",
      "0.1.4-rc.1",
      "0.1.4",
      "0.1.4+1",
      "0.1.5-beta.1",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0",
      "1.0.0+1",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+010",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.0+b",
      "1.0.1-99999999999999999999999",
      "1.0.1-alpha",
      "2.0.0",
      "2.1.0",
      "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(version(ascending[i]), version(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(version(ascending[i + 1]), version(ascending[i])) << ascending[i + 1] << " > " << ascending[i];
  }
  // Equal texts that include build metadata compare equal, so the extra key never separates
  // identical versions.
  EXPECT_EQ(compare_semver(version("1.0.0-rc.1+b"), version("1.0.0-rc.1+b")), std::strong_ordering::equal);
}

}  // namespace
}  // namespace tesmar::updater
