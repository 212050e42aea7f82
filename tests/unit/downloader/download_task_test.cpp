#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "downloader/download_task.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

class DownloadWaiterPolicyTest : public ::testing::Test {
 protected:
  std::unique_ptr<tasks::TaskPolicy> policy() {
    fs::create_directories(meta_dir_);
    return supervise_download_sidecar(DownloadTaskContext{.output_dir = out_.path().string(),
                                                          .meta_dir = meta_dir_,
                                                          .url = "https://example.com/v",
                                                          .meta_dir_guard = tasks::TaskMetaDirGuard(meta_dir_),
                                                          .started_at = std::chrono::system_clock::now()});
  }

  std::vector<json> events() const {
    std::vector<json> parsed;
    for (const auto& event : app_->events_named("task-event")) parsed.push_back(json::parse(event.payload_json));
    return parsed;
  }

  testing::TempDir out_;
  testing::TempDir data_;
  fs::path meta_dir_ = data_.path() / "download-meta" / "1-2";
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
  shell::AppHandle handle_ = app_;
};

TEST_F(DownloadWaiterPolicyTest, DownloadLinesBecomeDownloadingProgress) {
  auto waiter = policy();
  waiter->on_output_line(handle_, "dl-1-1", "[download]  11.8% of  532.95KiB at   55.39MiB/s ETA 00:07");
  waiter->on_output_line(handle_, "dl-1-1", "[info] clip: Downloading 1 format(s): 0");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "progress");
  EXPECT_EQ(sent[0]["phase"], "downloading");
  EXPECT_DOUBLE_EQ(sent[0]["ratio"].get<double>(), 0.118);
  EXPECT_EQ(sent[0]["eta"], 7);
}

TEST_F(DownloadWaiterPolicyTest, FailureIsClassifiedWithinTheFirst1200CharactersOfTheExcerpt) {
  const std::string marker = "ERROR: could not find chrome cookies database";
  struct Case {
    std::string name;
    std::vector<std::string> stderr_lines;
    std::int32_t exit_code;
    std::string code;
    std::size_t hint_code_points;  // 0: the hint is checked by text
    std::string hint;
  };
  const Case cases[] = {
      {"marker in the kept part",
       {marker},
       1,
       "cookie-db-missing",
       0,
       "未找到 Chrome 的 Cookie 数据库：请确认已安装并登录 Chrome，或关闭该选项后重试"},
      {"marker beyond the cut", {repeat("错", 1300), marker}, 1, "sidecar-exit-1", 1200, ""},
      {"long Chinese excerpt", {repeat("错", 700), repeat("误", 800)}, 2, "sidecar-exit-2", 1200, ""},
      {"no standard error", {}, 3, "sidecar-exit-3", 0, "sidecar 失败且没有 stderr 输出"},
      {"windows crash code", {"boom"}, -1073741819, "sidecar-exit--1073741819", 0, "boom"},
  };
  for (const auto& c : cases) {
    app_ = std::make_shared<shell::HeadlessApp>();
    handle_ = app_;
    tasks::StderrTail tail;
    for (const auto& line : c.stderr_lines) tail.push(line);
    policy()->on_failure(handle_, "dl-1-1", tail, c.exit_code);

    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u) << c.name;
    EXPECT_EQ(sent[0]["type"], "error") << c.name;
    EXPECT_EQ(sent[0]["code"], c.code) << c.name;
    EXPECT_EQ(sent[0]["retryable"], true) << c.name;
    const std::string hint = sent[0]["hint"];
    if (c.hint_code_points != 0) {
      EXPECT_EQ(text::code_point_count(hint), c.hint_code_points) << c.name;
    } else {
      EXPECT_EQ(hint, c.hint) << c.name;
    }
  }
}

TEST_F(DownloadWaiterPolicyTest, SuccessWithoutANewFileIsOutputMissingAndRemovesTheMetadataFolder) {
  auto waiter = policy();
  EXPECT_FALSE(waiter->on_success(handle_, "dl-1-1"));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["code"], "output-missing");
  EXPECT_EQ(sent[0]["hint"], "进程成功退出，但没有找到输出文件");
  EXPECT_FALSE(fs::exists(meta_dir_));
}

TEST_F(DownloadWaiterPolicyTest, DroppingThePolicyRemovesTheMetadataFolder) {
  auto waiter = policy();
  ASSERT_TRUE(fs::is_directory(meta_dir_));
  waiter.reset();
  EXPECT_FALSE(fs::exists(meta_dir_));
}

}  // namespace
}  // namespace tesmar::downloader
