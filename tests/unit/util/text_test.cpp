/*
 * Unit tests for the helpers in util/text.h: Unicode white-space trimming, UTF-8 validation and
 * lossy repair, code-point counts and prefixes, byte-bounded prefixes, ellipsis shortening,
 * removal of bidi reordering controls, and replace_all. Each test compares the helper's output for
 * literal inputs with an expected string. The table-driven tests stream the input and limit on
 * failure, so a failing row can be identified.
 */
#include <gtest/gtest.h>

#include "util/text.h"

namespace tesmar::text {
namespace {

// The name doubles as the generated test-name suffix, so it must be unique and use only letters,
// digits and underscores; streaming only the name keeps raw bytes out of failure output.
struct TrimCase {
  const char* name;
  std::string input;
  std::string expected;
  friend std::ostream& operator<<(std::ostream& out, const TrimCase& c) { return out << c.name; }
};

// Empty fixture; it exists only to bind the parameter type for TEST_P.
class TrimsUnicodeWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimsUnicodeWhiteSpace, FromBothEnds) { EXPECT_EQ(trim(GetParam().input), GetParam().expected); }

// Zero-width space and invalid bytes are not white space, so those cases come back unchanged;
// blanks between visible characters are kept.
INSTANTIATE_TEST_SUITE_P(Cases, TrimsUnicodeWhiteSpace,
                         ::testing::Values(TrimCase{"ascii_blanks_and_controls", " \t\n\v\f\rabc \r\n", "abc"},
                                           TrimCase{"ideographic_space", "\u3000https://a.b/c\u3000", "https://a.b/c"},
                                           TrimCase{"nbsp_nel_and_line_separators", "\u00A0\u0085x\u2028\u2029", "x"},
                                           TrimCase{"en_quad_to_hair_space", "\u2000\u200Ay\u2005", "y"},
                                           TrimCase{"narrow_nbsp_math_space_ogham", "\u202F\u205F\u1680z", "z"},
                                           TrimCase{"zero_width_space_is_not_white_space", "\u200Bz\u200B",
                                                    "\u200Bz\u200B"},
                                           TrimCase{"inner_blanks_stay", "  a b  ", "a b"},
                                           TrimCase{"only_white_space", " \u3000 ", ""}, TrimCase{"empty", "", ""},
                                           TrimCase{"invalid_bytes_are_not_trimmed", "\xff a \xff", "\xff a \xff"}),
                         [](const auto& info) { return info.param.name; });

// Covers overlong, surrogate, out-of-range, truncated and lone-continuation input, plus empty and
// ASCII text.
TEST(Utf8, ValidationFollowsTheWellFormedTable) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("视频 \xF0\x9F\x8E\xAC"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong slash
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE4\xBD"));          // cut short
  EXPECT_FALSE(is_valid_utf8("\x80"));
  // Long texts are checked a word at a time: faults at and around word boundaries still count.
  for (std::size_t at = 0; at < 20; ++at) {
    // Replacing one 'a' with 0xFF keeps the length at 24, so the only fault sits at the given
    // position.
    std::string text(24, 'a');
    text[at] = '\xFF';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    std::string split(24, 'a');
    // The three-byte character overwrites three 'a's, keeping 24 bytes; with at = 6 it fills bytes
    // 6 to 8.
    split.replace(at, 3, "\xE8\xA7\x86");  // one character across the boundary
    EXPECT_TRUE(is_valid_utf8(split)) << at;
    // Erasing byte at+2 leaves a lead and one continuation followed by 'a', which is a cut-short
    // sequence.
    split.erase(at + 2, 1);
    EXPECT_FALSE(is_valid_utf8(split)) << at;
  }
}

// A truncated sequence becomes one replacement, but a lead whose next byte is not allowed for it
// is replaced alone, as is each following byte.
TEST(Utf8, LossyConversionReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(utf8_lossy("abc"), "abc");
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(utf8_lossy("\xE4\xBD"
                       "x"),
            "\uFFFDx");                                         // one replacement for a cut sequence
  EXPECT_EQ(utf8_lossy("\xF0\x80\x80"), "\uFFFD\uFFFD\uFFFD");  // overlong lead: each byte alone
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
}

// Counts are in code points, not bytes: "a视频" is 7 bytes but 3 points; a count past the end
// returns the whole text.
TEST(Utf8, CodePointCountAndPrefix) {
  EXPECT_EQ(code_point_count("a视频"), 3u);
  EXPECT_EQ(first_code_points("a视频b", 2), "a视");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(first_code_points("ab", 0), "");
}

TEST(Utf8, ByteBoundedStartEndsOnACharacterBoundary) {
  const struct {
    std::string text;
    std::size_t max_bytes;
    std::string start;
  } cases[] = {
      {"abc", 5, "abc"},   {"abc", 3, "abc"},     {"a视频", 4, "a视"},
      {"a视频", 6, "a视"}, {"a视频", 7, "a视频"}, {"\xF0\x9F\x8E\xAC!", 3, ""},  // never half an emoji
      {"视", 0, ""},
  };
  // The prefix is the longest run of whole characters within max_bytes: "a视频" needs 4 bytes for
  // "a视" and 7 for all, so 4 and 6 both give "a视".
  for (const auto& c : cases) EXPECT_EQ(first_bytes(c.text, c.max_bytes), c.start) << c.text << " " << c.max_bytes;
}

TEST(Utf8, ShortenedTextsEndWithAnEllipsisWithinTheLimit) {
  const struct {
    std::string text;
    std::size_t limit;
    std::string result;
  } cases[] = {
      {"视频标题", 4, "视频标题"},
      {"视频标题!", 4, "视频标…"},
      {"\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC\xF0\x9F\x8E\xAC", 2, "\xF0\x9F\x8E\xAC…"},
      {"ab", 1, "…"},
      {"ab", 0, ""},
      {"", 0, ""},
  };
  // The limit counts code points and the ellipsis counts as one: "视频标题!" has 5 > 4, so 3 are kept
  // plus "…"; limit 1 leaves only the ellipsis.
  for (const auto& c : cases) {
    EXPECT_EQ(shortened(c.text, c.limit), c.result) << c.text << " " << c.limit;
    // Checks that the limit holds for every row, not just the expected strings.
    EXPECT_LE(code_point_count(shortened(c.text, c.limit)), c.limit);
  }
}

TEST(BidiControls, EveryReorderingControlGoesAndEverythingElseStays) {
  for (const char* control : {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C", "\u202D", "\u202E", "\u2066",
                              "\u2067", "\u2068", "\u2069"}) {
    // Each control is spliced between a file-name-like text and its extension part and must vanish
    // without a trace.
    EXPECT_EQ(without_bidi_controls(std::string("Invoice-2025 ") + control + "fdp..desktop"),
              "Invoice-2025 fdp..desktop")
        << control;
  }
  // Neighbours of the ranges and joiners are no reordering controls.
  const std::string kept = "\u061B\u200D\u2029\u202F\u2065\u206A 视频 \xF0\x9F\x8E\xAC";
  // Code points just outside the control ranges, joiners and multi-byte text must pass through
  // byte for byte.
  EXPECT_EQ(without_bidi_controls(kept), kept);
  // What is left of an invalid text can never join into a control again.
  EXPECT_EQ(without_bidi_controls("a\xFF\u202Eb"), "a\uFFFDb");
  // A lone lead byte and two trailing continuation bytes surround a real control; if the control
  // were dropped without repairing them, they would join into a control again, so each becomes
  // U+FFFD.
  EXPECT_EQ(without_bidi_controls("\xE2\u2069\x81\xA9"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_FALSE(is_bidi_control(U'\u200D'));
  EXPECT_TRUE(is_bidi_control(U'\u2069'));
}

TEST(ReplaceAll, ReplacesEveryOccurrenceButNeverInsideWhatWasPutIn) {
  const struct {
    const char* text;
    const char* from;
    const char* to;
    const char* replaced;
  } cases[] = {
      {"a\"b\"", "\"", "\"\"", "a\"\"b\"\""},
      {"aaa", "a", "aa", "aaaaaa"},
      {"{{x}}{{x}}", "{{x}}", "", ""},
      {"abc", "d", "e", "abc"},
      {"", "a", "b", ""},
  };
  // After each replacement, scanning resumes past the inserted text: "aaa" with a→aa ends at six
  // a's instead of looping.
  for (const auto& c : cases) {
    std::string text = c.text;
    replace_all(text, c.from, c.to);
    EXPECT_EQ(text, c.replaced) << c.text;
  }
}

}  // namespace
}  // namespace tesmar::text
