/*
 * Tests the task policy from `supervise_download_sidecar` without a task registry. Output lines
 * become progress events. A failure becomes one error event, classified from the stderr tail and
 * exit code. A success finds the staged file, moves it into the output folder under its title's
 * name, records it in history and sends probe then done. Events are caught by a `HeadlessApp` as
 * "task-event" payloads and parsed back as JSON. The fixture builds metadata and staging folders
 * under temporary roots, and the tests check that every path out of the policy (success, failure,
 * cancel or destruction) leaves neither folder behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloader/download_task.h"
#include "history/history_store.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A count of zero or less gives an empty string; tests use it to build stderr excerpts longer than
// the cut.
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

void write_file(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted so that comparisons do not depend on the order of directory iteration.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class DownloadWaiterPolicyTest : public ::testing::Test {
 protected:
  // Each call builds a fresh context over the same fixture folders; `held` creates the metadata
  // and staging folders, so both exist as soon as this returns.
  std::unique_ptr<tasks::TaskPolicy> policy(bool audio_only = false) {
    return supervise_download_sidecar(DownloadTaskContext{.output_dir = out_.path().string(),
                                                          .meta_dir = held(meta_dir_),
                                                          .url = "https://example.com/v",
                                                          .started_at = std::chrono::system_clock::now(),
                                                          .staging = tasks::TaskStaging(held(staging_dir_)),
                                                          .audio_only = audio_only,
                                                          .leftovers = {}});
  }

  // The folder as a task holds it, made here.
  static tasks::TaskFolder held(const fs::path& folder) {
    // The folder must exist before its parent is opened and it is opened by name inside that
    // parent; the parent handle is then shared with the returned `TaskFolder`.
    fs::create_directories(folder);
    auto parent = platform::OpenFolder::open(folder.parent_path());
    auto opened = parent.value().open_folder(folder.filename().native());
    return tasks::TaskFolder(std::make_shared<const platform::OpenFolder>(std::move(parent).value()), folder,
                             std::move(opened).value());
  }

  // What yt-dlp leaves when it has made `name` in the staging folder for a video of this title.
  void ytdlp_made(const std::string& name, const std::string& bytes, const std::string& title, bool reported = true) {
    write_file(staging_dir_ / name, bytes);
    // The info file goes to the metadata folder, named after the media file's stem, and gives the
    // title and page the policy reports.
    write_file(meta_dir_ / (fs::path(name).stem().string() + ".info.json"),
               json{{"title", title}, {"webpage_url", "https://example.com/page"}}.dump());
    // final-path.txt names the staged file with a trailing newline; leaving it out makes the
    // policy fall back to searching the staging folder.
    if (reported) write_file(meta_dir_ / "final-path.txt", (staging_dir_ / name).string() + "\n");
  }

  std::vector<std::string> types() const {
    std::vector<std::string> sent;
    for (const auto& event : events()) {
      // State events are listed by their state and all others by their type, so one list shows
      // both.
      sent.push_back(event["type"] == "state" ? event["state"].get<std::string>() : event["type"].get<std::string>());
    }
    return sent;
  }

  std::vector<json> events() const {
    std::vector<json> parsed;
    for (const auto& event : app_->events_named("task-event")) parsed.push_back(json::parse(event.payload_json));
    return parsed;
  }

  testing::TempDir out_;
  testing::TempDir data_;
  // Points the data home at `data_` so the history database written on success stays in the
  // temporary folder; it is declared after `data_` because members are built in declaration order.
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  fs::path meta_dir_ = data_.path() / "download-meta" / "1-2";
  fs::path staging_dir_ = out_.path() / ".tesmar-1-2";
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
  // Tests that replace `app_` assign `handle_` again, or events would go to the old app.
  shell::AppHandle handle_ = app_;
  // A task no cancel can reach: the policies' part is tested without the registry.
  tasks::FinishingTask unregistered_{"dl-1-1"};
};

TEST_F(DownloadWaiterPolicyTest, DownloadLinesBecomeDownloadingProgress) {
  auto waiter = policy();
  // "11.8%" gives a ratio of 0.118 and "ETA 00:07" gives 7 seconds; the [info] line sends nothing,
  // so exactly one event is expected.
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
  // The marker is found only within the first 1200 code points. Past 1300 of them it falls back to
  // "sidecar-exit-" plus the exit code, and the hint is cut to 1200 code points, not bytes, for
  // the three-byte Chinese characters. An empty tail gets a fixed hint, and a negative code keeps
  // its sign, giving a double dash.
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
    // A fresh app per case keeps earlier cases' events out of the count.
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
  // A file already in the output folder is never taken as this task's result, even on a successful
  // exit.
  write_file(out_.path() / "older.mp4", "a file of the output folder is never this task's");
  auto waiter = policy();
  EXPECT_EQ(waiter->on_success(handle_, "dl-1-1", unregistered_), tasks::TaskOutcome::Failed);
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["code"], "output-missing");
  EXPECT_EQ(sent[0]["hint"], "进程成功退出，但没有找到输出文件");
  // The metadata folder is removed on this failure as well.
  EXPECT_FALSE(fs::exists(meta_dir_));
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"older.mp4"});
}

TEST_F(DownloadWaiterPolicyTest, DroppingThePolicyRemovesTheMetadataAndStagingFolders) {
  auto waiter = policy();
  write_file(staging_dir_ / "未命名.mp4.part", "half");
  ASSERT_TRUE(fs::is_directory(meta_dir_));
  // Destroying the policy removes both folders; the empty output folder shows the staging folder
  // with its partial file is gone.
  waiter.reset();
  EXPECT_FALSE(fs::exists(meta_dir_));
  EXPECT_TRUE(names_in(out_.path()).empty());
}

TEST_F(DownloadWaiterPolicyTest, TheReportedFileTakesItsTitlesNameInTheOutputFolder) {
  auto waiter = policy();
  ytdlp_made("未命名.mp4", "video", "测试 \u202Efdp.exe 视频");
  // The stray file is ignored because final-path.txt names the other file.
  write_file(staging_dir_ / "stray.mp4", "newer, but yt-dlp named the other one");
  ASSERT_EQ(waiter->on_success(handle_, "dl-1-1", unregistered_), tasks::TaskOutcome::Succeeded);

  EXPECT_EQ(types(), (std::vector<std::string>{"probe", "done"}));
  const auto sent = events();
  // The right-to-left override is stripped from the title, and the probe reports the info file's
  // `webpage_url` as `webpageUrl`.
  EXPECT_EQ(sent[0]["info"]["title"], "测试 fdp.exe 视频");
  EXPECT_EQ(sent[0]["info"]["webpageUrl"], "https://example.com/page");
  const fs::path placed = out_.path() / "测试 fdp.exe 视频.mp4";
  EXPECT_EQ(sent[1]["path"], placed.string());
  // 5 is the byte length of "video".
  EXPECT_EQ(sent[1]["bytes"], 5);
  EXPECT_EQ(content_of(placed), "video");
  EXPECT_EQ(names_in(out_.path()), std::vector<std::string>{"测试 fdp.exe 视频.mp4"}) << "the folders are gone";
  EXPECT_FALSE(fs::exists(meta_dir_));

  // On success, the placed path is written to the history database under the redirected data home.
  auto entries = history::list_history_entries(history::history_db_path(handle_).value());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().path, placed.string());
}

TEST_F(DownloadWaiterPolicyTest, WithoutAReportTheNewestFileOfTheStagingFolderIsTaken) {
  auto waiter = policy(/*audio_only=*/true);
  // With no report, the only staged file is found anyway, and audio mode places it as .mp3 under
  // the title "Tone".
  ytdlp_made("未命名.mp3", "tone", "Tone", /*reported=*/false);
  ASSERT_EQ(waiter->on_success(handle_, "dl-1-1", unregistered_), tasks::TaskOutcome::Succeeded);
  EXPECT_EQ(events().back()["path"], (out_.path() / "Tone.mp3").string());
}

// The mode decides the type: anything else is no output of this task and does not land anywhere.
TEST_F(DownloadWaiterPolicyTest, AFileOfAnotherTypeFailsAsConvertFailedAndLeavesNothing) {
  // Video mode accepts only .mp4 and audio mode only .mp3; any other staged file fails with the
  // mode's hint, and the staging folder is removed so nothing reaches the output folder.
  const struct {
    bool audio_only;
    const char* made;
    const char* hint;
  } cases[] = {
      {false, "未命名.webm", "无法在不重新编码的情况下把下载的视频转为 MP4，没有保存任何文件"},
      {false, "未命名.desktop", "无法在不重新编码的情况下把下载的视频转为 MP4，没有保存任何文件"},
      {true, "未命名.m4a", "无法把下载的内容转为 MP3 音频，没有保存任何文件"},
      {true, "未命名.mp4", "无法把下载的内容转为 MP3 音频，没有保存任何文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    app_ = std::make_shared<shell::HeadlessApp>();
    handle_ = app_;
    auto waiter = policy(c.audio_only);
    ytdlp_made(c.made, "media", "Clip");
    EXPECT_EQ(waiter->on_success(handle_, "dl-1-1", unregistered_), tasks::TaskOutcome::Failed);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["code"], "convert-failed");
    EXPECT_EQ(sent[0]["hint"], c.hint);
    EXPECT_TRUE(names_in(out_.path()).empty());
  }
}

// The same stderr line fails as convert-failed only after stdout showed a remux, merge or audio
// extraction; a thumbnail conversion alone leaves the generic exit code.
TEST_F(DownloadWaiterPolicyTest, AFailedConversionIsConvertFailedOnlyOnceAConversionHasBegun) {
  const std::string post = "ERROR: Postprocessing:   Stream #0:1 -> #0:1 (copy)";
  const struct {
    const char* name;
    bool audio_only;
    std::vector<std::string> stdout_lines;
    std::string code;
  } cases[] = {
      {"remux", false, {"[VideoRemuxer] Remuxing video from wmv to mp4; Destination: x.mp4"}, "convert-failed"},
      {"merge", false, {"[Merger] Merging formats into \"x.mp4\""}, "convert-failed"},
      {"audio", true, {"[ExtractAudio] Destination: x.mp3"}, "convert-failed"},
      {"thumbnail only", false, {"[ThumbnailsConvertor] Converting thumbnail \"x.png\" to jpg"}, "sidecar-exit-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_shared<shell::HeadlessApp>();
    handle_ = app_;
    auto waiter = policy(c.audio_only);
    write_file(staging_dir_ / "未命名.mp4", "broken half of a remux");
    for (const auto& line : c.stdout_lines) waiter->on_output_line(handle_, "dl-1-1", line);
    tasks::StderrTail tail;
    tail.push(post);
    waiter->on_failure(handle_, "dl-1-1", tail, 1);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["code"], c.code);
    EXPECT_TRUE(names_in(out_.path()).empty()) << "the staging folder goes before the error";
  }
}

TEST_F(DownloadWaiterPolicyTest, ACancelRemovesWhatWasHalfWrittenAtOnce) {
  auto waiter = policy();
  write_file(staging_dir_ / "未命名.mp4.part", "half");
  // A cancel clears the staging folder at once and sends no event.
  waiter->on_cancelled();
  EXPECT_TRUE(names_in(out_.path()).empty());
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace tesmar::downloader
