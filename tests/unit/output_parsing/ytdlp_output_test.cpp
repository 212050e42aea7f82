/*
 * Checks the readers of yt-dlp output. parse_progress_line turns a "[download]" line into a ratio
 * with an optional speed and ETA. classify_ytdlp_error maps an error excerpt to a code and a hint
 * for the user. take_until_whitespace and take_digits_and_colons cut a leading token. A line
 * counts only if, after leading blanks, it starts with "[download]" and a percentage from 0 to
 * 100. A speed or ETA that cannot be read is dropped on its own, and the ratio is kept.
 */
#include "downloader/ytdlp_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tesmar::downloader {
namespace {

// KiB, MiB and GiB count in powers of 1024; KB, MB and GB in powers of 1000.
constexpr double kMiB = 1'048'576.0;

struct ProgressCase {
  std::string line;
  double ratio;
  std::optional<double> speed;
  std::optional<double> eta;
};

// Lets GoogleTest name a failing parameter by its line instead of dumping the struct's bytes.
void PrintTo(const ProgressCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, YieldsRatioSpeedAndRemainingTime) {
  const ProgressCase& expected = GetParam();
  const auto progress = parse_progress_line(expected.line);
  ASSERT_TRUE(progress.has_value());
  EXPECT_DOUBLE_EQ(progress->ratio, expected.ratio);
  // Speed is a product such as 1.23 * 1048576, so it is compared within a tolerance. ETA is whole
  // seconds and compared exactly.
  ASSERT_EQ(progress->speed.has_value(), expected.speed.has_value());
  if (expected.speed) {
    EXPECT_DOUBLE_EQ(*progress->speed, *expected.speed);
  }
  EXPECT_EQ(progress->eta, expected.eta);
}

// ETA 00:05 gives 5 and the fragment note is ignored. A finished line with "in" and no ETA gives
// no eta. A leading ideographic space and a trailing carriage return are trimmed. 34:08 is 34 * 60
// + 8 = 2048. 1e2% reads as 100, a blank may stand before the percent sign, and ETA and speed may
// come in either order.
INSTANTIATE_TEST_SUITE_P(
    YtdlpLines, ProgressLine,
    ::testing::Values(
        ProgressCase{"[download]  45.3% of ~ 10.00MiB at  1.23MiB/s ETA 00:05 (frag 3/10)", 0.453, 1.23 * kMiB, 5},
        ProgressCase{"[download] 100% of   10.00MiB in 00:00:05 at 2.00MiB/s", 1.0, 2'097'152.0, std::nullopt},
        ProgressCase{"[download]  12.0% of 50.00MiB at Unknown B/s ETA Unknown", 0.12, std::nullopt, std::nullopt},
        ProgressCase{"[download]  11.8% of  532.95KiB at   55.39MiB/s ETA 00:00", 0.118, 55.39 * kMiB, 0},
        ProgressCase{"[download] 100% of  532.95KiB in 00:00:00 at 115.84MiB/s", 1.0, 115.84 * kMiB, std::nullopt},
        ProgressCase{"  \t[download]   0.0% of 1.00GiB at 512.00KiB/s ETA 34:08\r", 0.0, 524'288.0, 2048},
        ProgressCase{"\u3000[download] 7%", 0.07, std::nullopt, std::nullopt},
        ProgressCase{"[download]50%", 0.5, std::nullopt, std::nullopt},
        ProgressCase{"[download] 1e2%", 1.0, std::nullopt, std::nullopt},
        ProgressCase{"[download] +5 %", 0.05, std::nullopt, std::nullopt},
        ProgressCase{"[download] 5% ETA 10 at 1MiB/s", 0.05, kMiB, 10}));

// Speed needs a number directly followed by B, KB, MB, GB, KiB, MiB or GiB and "/s", in exactly
// that case: 1.5KB/s is 1500, and 5.KiB/s is 5 * 1024 = 5120. A no-break space ends the speed
// token. A lowercase unit, a blank or tab in the wrong place, two dots, a missing number or "/sec"
// drops the speed but keeps the ETA.
INSTANTIATE_TEST_SUITE_P(SpeedUnits, ProgressLine,
                         ::testing::Values(ProgressCase{"[download] 1% at 10B/s", 0.01, 10.0, std::nullopt},
                                           ProgressCase{"[download] 1% at 1.5KB/s", 0.01, 1500.0, std::nullopt},
                                           ProgressCase{"[download] 1% at .5MB/s", 0.01, 500'000.0, std::nullopt},
                                           ProgressCase{"[download] 1% at 2GB/s", 0.01, 2e9, std::nullopt},
                                           ProgressCase{"[download] 1% at 5.KiB/s", 0.01, 5120.0, std::nullopt},
                                           ProgressCase{"[download] 1% at 3GiB/s", 0.01, 3.0 * 1'073'741'824.0,
                                                        std::nullopt},
                                           ProgressCase{"[download] 1% at 1.5MiB/s\u00a0ETA 3", 0.01, 1.5 * kMiB, 3},
                                           ProgressCase{"[download] 1% at 1.5kB/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at 1.5 MiB/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at 1.2.3MiB/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at MiB/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at . MiB/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at 1.5MiB/sec ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at 1.5mib/s ETA 7", 0.01, std::nullopt, 7},
                                           ProgressCase{"[download] 1% at\t1.5MiB/s ETA 7", 0.01, std::nullopt, 7}));

// ETA takes the leading run of digits and colons and folds it field by field as value * 60 plus
// the next field. 1:02:03 is 3723, and 1:2:3:4 is ((1 * 60 + 2) * 60 + 3) * 60 + 4 = 223384.
// Blanks before the value and text after the run are ignored. An empty field, a minus sign,
// lowercase "eta" or a missing value gives no ETA.
INSTANTIATE_TEST_SUITE_P(EtaTokens, ProgressLine,
                         ::testing::Values(ProgressCase{"[download] 1% ETA 1:02:03", 0.01, std::nullopt, 3723},
                                           ProgressCase{"[download] 1% ETA 90", 0.01, std::nullopt, 90},
                                           ProgressCase{"[download] 1% ETA 1:2:3:4", 0.01, std::nullopt, 223'384},
                                           ProgressCase{"[download] 1% ETA    12:00 left", 0.01, std::nullopt, 720},
                                           ProgressCase{"[download] 1% ETA 12abc", 0.01, std::nullopt, 12},
                                           ProgressCase{"[download] 1% ETA 05:", 0.01, std::nullopt, std::nullopt},
                                           ProgressCase{"[download] 1% ETA :05", 0.01, std::nullopt, std::nullopt},
                                           ProgressCase{"[download] 1% ETA 1::2", 0.01, std::nullopt, std::nullopt},
                                           ProgressCase{"[download] 1% ETA -5", 0.01, std::nullopt, std::nullopt},
                                           ProgressCase{"[download] 1% eta 5", 0.01, std::nullopt, std::nullopt},
                                           ProgressCase{"[download] 1% ETA", 0.01, std::nullopt, std::nullopt}));

TEST(ProgressLine, GivesNothingForLinesThatAreNoProgress) {
  // Refused: a percent above 100 or below 0, nan, inf, hex, a blank inside the number, the wrong
  // tag case, text before the tag, no number, and a "[download]" line with no percent at all.
  for (const char* line : {"", "[download]", "[download] Destination: clip.mp4", "[download] 100.5%", "[download] -1%",
                           "[download] nan%", "[download] inf%", "[Download] 50%", "[info] 50% of nothing",
                           "x [download] 50%", "[download] 5 0%", "[download] %", "[download] 0x10%"}) {
    EXPECT_EQ(parse_progress_line(line), std::nullopt) << '"' << line << '"';
  }
}

TEST(YtdlpErrorClass, FirstKnownFailureInTheExcerptWins) {
  struct Case {
    std::string excerpt;
    std::optional<std::string> code;
  };
  // Phrases match case-sensitively: the title-case line matches nothing, while the lowercase
  // "could not find chrome cookies" does match. In the mixed excerpt the cookie code wins although
  // the sign-in phrase comes first, so the order of the known failures decides, not their position
  // in the text.
  const Case cases[] = {
      {"ERROR: Could not copy Chrome cookie database. See  https://example.invalid", "cookie-db-locked"},
      {"Traceback ...\nFileNotFoundError: could not find chrome cookies database in \"/root\"", "cookie-db-missing"},
      {"ERROR: Failed to decrypt with DPAPI. See  https://example.invalid", "cookie-decrypt-failed"},
      {"ERROR: [youtube] abc: Sign in to confirm you're not a bot", "youtube-login-required"},
      {"Sign in to confirm\nCould not copy Chrome cookie database", "cookie-db-locked"},
      {"Could Not Copy Chrome Cookie Database", std::nullopt},
      {"ERROR: [generic] None: Unable to download webpage: HTTP Error 404: Not Found", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = classify_ytdlp_error(c.excerpt);
    // Compares only the code; the hints are fixed in the next test.
    EXPECT_EQ(found ? std::optional(found->code) : std::nullopt, c.code) << c.excerpt;
  }
}

TEST(YtdlpErrorClass, HintsTellTheUserWhatToDo) {
  // Hints are compared whole, so any change to a hint's wording has to be made here as well.
  EXPECT_EQ(
      classify_ytdlp_error("Could not copy Chrome cookie database")->hint,
      "读取 Chrome 登录数据失败：Chrome 可能正在运行或无权读取，请完全退出 Chrome（含托盘图标）后重试，或关闭该选项");
  EXPECT_EQ(classify_ytdlp_error("could not find chrome cookies")->hint,
            "未找到 Chrome 的 Cookie 数据库：请确认已安装并登录 Chrome，或关闭该选项后重试");
  EXPECT_EQ(classify_ytdlp_error("Failed to decrypt with DPAPI")->hint,
            "Chrome 登录数据解密失败：该系统无法解密 Chrome 保存的登录信息，请关闭该选项后重试");
  EXPECT_EQ(classify_ytdlp_error("Sign in to confirm")->hint,
            "YouTube 要求登录验证，匿名下载无法绕过；可尝试勾选“使用 Chrome 登录”后重试");
}

TEST(ProgressTokens, TakeTheLeadingRunOnly) {
  EXPECT_EQ(take_until_whitespace("1.23MiB/s ETA"), "1.23MiB/s");
  EXPECT_EQ(take_until_whitespace(" 1.23MiB/s"), "");
  EXPECT_EQ(take_until_whitespace(""), "");
  // Stops at Unicode whitespace written as UTF-8, here an em space and NEL, and the ideographic
  // space below.
  EXPECT_EQ(take_until_whitespace("ab\u2003cd"), "ab");
  EXPECT_EQ(take_until_whitespace("ab\u0085cd"), "ab");
  EXPECT_EQ(take_until_whitespace("日本語\u3000x"), "日本語");
  // A trailing incomplete UTF-8 lead byte is no whitespace and is kept.
  EXPECT_EQ(take_until_whitespace("ab\xC2"), "ab\xC2");
  EXPECT_EQ(take_digits_and_colons("12:34 (frag"), "12:34");
  // A run may start with colons; checking the fields is left to the caller.
  EXPECT_EQ(take_digits_and_colons("::1x"), "::1");
  EXPECT_EQ(take_digits_and_colons("Unknown"), "");
  EXPECT_EQ(take_digits_and_colons(""), "");
}

}  // namespace
}  // namespace tesmar::downloader
