/*
 * Tests `media_file_name`, which turns a video title and an extension into a file name.
 * Bidirectional and other control characters are removed, with line breaks and tabs becoming
 * single spaces. Path and Windows-reserved characters are replaced by full-width look-alikes, and
 * blanks and dots are trimmed from the ends. An empty result falls back to a default name, Windows
 * device names get a leading underscore, long titles are cut on a character boundary, and invalid
 * UTF-8 is dropped.
 */
#include "downloader/media_file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace tesmar::downloader {
namespace {

std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(MediaFileName, TheTitleBecomesANameEveryFileSystemTakesAsItReads) {
  const struct {
    const char* name;
    std::string title;
    std::string file_name;
  } cases[] = {
      {"plain", "测试 Clip", "测试 Clip.mp4"},
      {"emoji and Chinese stay", "夜行列车 🚆 Night", "夜行列车 🚆 Night.mp4"},
      {"right-to-left override", "Invoice-2025 \u202Efdp..desktop", "Invoice-2025 fdp..desktop.mp4"},
      {"every bidi control", "a\u061C\u200E\u200F\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069b", "ab.mp4"},
      {"path and Windows characters", "a/b\\c:d*e?f\"g<h>i|j", "a⧸b⧹c：d＊e？f＂g＜h＞i｜j.mp4"},
      {"controls and line breaks", "one\ntwo\tthree\x01\x7F\u0085four", "one two three four.mp4"},
      {"no hidden or dotted ends", " ..hidden. . ", "hidden.mp4"},
      {"nothing left", " \u202E . ", "未命名.mp4"},
      {"empty", "", "未命名.mp4"},
      {"a device name of Windows", "con", "_con.mp4"},
      {"a numbered device with an extension", "LPT1.txt", "_LPT1.txt.mp4"},
      {"not a device", "CONSOLE", "CONSOLE.mp4"},
  };
  // The extension is appended after a dot.
  for (const auto& c : cases) EXPECT_EQ(media_file_name(c.title, "mp4"), c.file_name) << c.name;
}

// 85 Chinese characters are 255 bytes, the limit of Linux file systems.
TEST(MediaFileName, LongTitlesAreCutOnACharacterBoundaryWithinTheLimits) {
  const struct {
    std::string title;
    // 66×3 = 198 and 50×4 = 200 bytes fit while 67×3 = 201 does not, so the byte limit is 200. The
    // 80-character limit cuts the ASCII title first, and in the last case the cut leaves a
    // trailing space, which is trimmed.
    std::string stem;
  } cases[] = {
      {repeat("长", 100), repeat("长", 66)},  // 198 bytes: a 67th would be 201
      {repeat("长", 300), repeat("长", 66)},
      {repeat("a", 300), repeat("a", 80)},  // the 80 characters of the title come first
      {repeat("🎬", 60), repeat("🎬", 50)},
      {repeat("a", 79) + " 长长", repeat("a", 79)},  // no blank at the end of a cut
  };
  for (const auto& c : cases) {
    const std::string name = media_file_name(c.title, "mp3");
    EXPECT_EQ(name, c.stem + ".mp3") << c.title.substr(0, 12);
    // Subtracting 4 removes ".mp3" so that only the title part is measured.
    EXPECT_LE(name.size() - 4, kTitleBytesInFileName);
    EXPECT_TRUE(text::is_valid_utf8(name));
  }
}

TEST(MediaFileName, BytesThatAreNoUtf8NeverReachTheName) {
  // The literal is split so that "b" is not read as part of the \xFE escape; both invalid bytes
  // vanish.
  EXPECT_EQ(media_file_name("a\xFF\xFE"
                            "b",
                            "mp4"),
            "ab.mp4");
}

}  // namespace
}  // namespace tesmar::downloader
