#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "downloader/download_checks.h"
#include "support/scoped_test_env.h"

namespace tesmar::downloader {
namespace {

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
      {"https://", "https://", true},
      {"http://", "http://", true},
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
    ASSERT_EQ(result.has_value(), c.ok) << c.url;
    EXPECT_EQ(c.ok ? result.value() : result.error(), c.expected) << c.url;
  }
}

TEST(DownloadChecks, OutputFolderOfBlanksOnlyIsRefused) {
  for (const char* blank : {"", "   ", "\t\n", "\u3000\u2003"}) {
    const auto result = created_output_dir(blank);
    ASSERT_FALSE(result) << blank;
    EXPECT_EQ(result.error(), "输出目录不能为空");
  }
}

TEST(DownloadChecks, NewNestedOutputFolderIsCreatedWithItsParents) {
  testing::TempDir temp;
  const auto nested = temp.path() / "a" / "视频" / "c";
  const auto result = created_output_dir("  " + nested.string() + " ");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result.value(), nested.string());
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_TRUE(created_output_dir(nested.string())) << "an existing folder is fine";
}

TEST(DownloadChecks, OutputFolderThatCannotBeCreatedNamesTheSystemError) {
  testing::TempDir temp;
  std::ofstream(temp.path() / "file") << "x";
  const auto result = created_output_dir((temp.path() / "file" / "sub").string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法创建输出目录: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tesmar::downloader
