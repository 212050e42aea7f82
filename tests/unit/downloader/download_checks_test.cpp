/*
 * Tests `checked_download_link`, which trims a pasted link and returns it or a fixed error text,
 * and `created_output_dir`, which trims a folder path, creates it with its parents and returns the
 * trimmed path or an error text. Trimming covers Unicode blanks as well as ASCII ones. The scheme
 * check is case-sensitive. Links whose host could be read two ways are refused with an error text
 * that names the reason.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "downloader/download_checks.h"
#include "support/scoped_test_env.h"

namespace tesmar::downloader {
namespace {

// The scheme check looks only at the trimmed start, so uppercase or mixed case, other schemes, a
// missing scheme, a single slash and blank-only input all end in this one text.
constexpr const char* kBadScheme = "URL 必须以 https:// 或 http:// 开头";

TEST(DownloadChecks, LinkMustStartWithHttpOrHttpsAfterTrimming) {
  struct Case {
    std::string url;
    std::string expected;  // the trimmed link, or the error text
    bool ok;
  };
  const Case cases[] = {
      {" \thttps://example.com/v?id=1 \n", "https://example.com/v?id=1", true},
      {"\u3000http://example.com/v\u00A0", "http://example.com/v", true},
      {"https://", "URL 无法使用: 主机名无法可靠识别", false},
      {"http://", "URL 无法使用: 主机名无法可靠识别", false},
      {"HTTPS://example.com/v", kBadScheme, false},
      {"Http://example.com/v", kBadScheme, false},
      {"ftp://example.com/v", kBadScheme, false},
      {"example.com/v", kBadScheme, false},
      {"https:/example.com", kBadScheme, false},
      {"", kBadScheme, false},
      {" \u2028 ", kBadScheme, false},
  };
  for (const auto& c : cases) {
    const auto result = checked_download_link(c.url);
    // Asserting first stops a case before the wrong side of the result is read below.
    ASSERT_EQ(result.has_value(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? result.value() : result.error(), c.expected) << c.url;
  }
}

// A link that the page and yt-dlp could read differently is refused whole, however it arrives
// (every form is in tests/unit/links).
TEST(DownloadChecks, LinksThatCouldFetchFromAnotherHostThanTheOneShownAreRefused) {
  const struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"http://www.youtube.com\\watch-v-x@127.0.0.1:8080/watch.html", "URL 无法使用: 含有反斜杠"},
      {" http://www.youtube.com@127.0.0.1:8080/watch.html\n", "URL 无法使用: 含有用户信息（@）"},
      {"http://[youtube.com/x", "URL 无法使用: 主机名无法可靠识别"},
      {"http://2130706433/youtube", "URL 无法使用: 主机名无法可靠识别"},
      {"https://www.youtube.com:99999/watch", "URL 无法使用: 端口无效"},
      {"https://www.\u202emoc.youtube.example/x", "URL 无法使用: 含有双向文本控制字符"},
      {"https://www.youtube.com/\x01watch", "URL 无法使用: 含有控制字符"},
      {"https://evil.example/a/%2e%2e/youtube", "URL 无法使用: 路径含有 . 或 .. 段"},
  };
  for (const auto& c : cases) {
    const auto result = checked_download_link(c.url);
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error(), c.error) << c.url;
  }
  const auto padded = checked_download_link("\u3000https://www.youtube.com/@channel?v=1#t\u00a0");
  ASSERT_TRUE(padded) << padded.error();
  EXPECT_EQ(*padded, "https://www.youtube.com/@channel?v=1#t") << "trimmed first, then checked";
}

TEST(DownloadChecks, OutputFolderOfBlanksOnlyIsRefused) {
  // Ideographic and em spaces count as blank, so the emptiness check runs on the trimmed text.
  for (const char* blank : {"", "   ", "\t\n", "\u3000\u2003"}) {
    const auto result = created_output_dir(blank);
    ASSERT_FALSE(result) << blank;
    EXPECT_EQ(result.error(), "输出目录不能为空");
  }
}

TEST(DownloadChecks, NewNestedOutputFolderIsCreatedWithItsParents) {
  testing::TempDir temp;
  const auto nested = temp.path() / "a" / "视频" / "c";
  // The surrounding spaces are trimmed, so the result equals the bare nested path.
  const auto result = created_output_dir("  " + nested.string() + " ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), nested.string());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(created_output_dir(nested.string())) << "an existing folder is fine";
}

TEST(DownloadChecks, OutputFolderThatCannotBeCreatedNamesTheSystemError) {
  testing::TempDir temp;
  // A regular file where a parent folder should be makes creation fail, and the error text carries
  // the system's message and number.
  std::ofstream(temp.path() / "file") << "x";
  const auto result = created_output_dir((temp.path() / "file" / "sub").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法创建输出目录: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tesmar::downloader
