/*
 * Checks that start_download refuses bad requests with the expected error text and leaves nothing
 * behind. A refused request creates no folder under the output path, leaves the shared task
 * counter unchanged and sends no events on the headless app. Each case gets its own temporary
 * folder and app.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "downloader/download_job.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "tasks/task_registry.h"

namespace tesmar::downloader {
namespace {

// These refusals come before any helper is looked up, so they need none staged.
TEST(StartDownload, RequestChecksRefuseInOrderWithoutStartingAnything) {
  struct Case {
    std::string url;
    std::string out_sub;  // "" for a blank output folder
    std::string error;
    bool folder_created;
  };
  // The first case names a real output path, and its folder staying absent shows the URL is
  // checked first. The second shows the scheme match is case-sensitive. In the third, surrounding
  // spaces get past the URL check, so the blank output folder is what refuses it.
  const Case cases[] = {
      {"ftp://example.com/v", "new/a", "URL 必须以 https:// 或 http:// 开头", false},
      {"HTTP://example.com/v", "", "URL 必须以 https:// 或 http:// 开头", false},
      {" https://example.com/v ", "", "输出目录不能为空", false},
  };
  for (const auto& c : cases) {
    testing::TempDir temp;
    auto app = std::make_shared<shell::HeadlessApp>();
    requests::DownloadRequest request;
    request.url = c.url;
    // A blank out_sub gives an output folder of only spaces and a tab, which must count as empty.
    request.out_dir = c.out_sub.empty() ? " \t " : (temp.path() / c.out_sub).string();
    const auto counter_before = tasks::task_counter.load();

    const auto answer = start_download(app, request);
    ASSERT_FALSE(answer) << c.url;
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(std::filesystem::exists(temp.path() / "new"), c.folder_created);
    EXPECT_EQ(tasks::task_counter.load(), counter_before);
    EXPECT_TRUE(app->events().empty());
  }
}

}  // namespace
}  // namespace tesmar::downloader
