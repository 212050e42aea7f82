// Downloads from a local site through start_download with the real, staged yt-dlp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "binaries/sidecar.h"
#include "child_command_lines.h"
#include "downloader/download_job.h"
#include "history/history_store.h"
#include "local_media_site.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/scoped_test_env.h"
#include "task_event_log.h"
#include "tasks/task_registry.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::first_of_type;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testing::types_without_progress;

class DownloadTest : public ::testing::Test {
 protected:
  // Made on first use: only the tests that download need it.
  testing::LocalMediaSite& site() {
    if (!site_) {
      auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
      EXPECT_TRUE(ffmpeg) << ffmpeg.error();
      site_ = std::make_unique<testing::LocalMediaSite>(ffmpeg ? *ffmpeg : fs::path("ffmpeg"));
      EXPECT_EQ(site_->error(), "");
    }
    return *site_;
  }

  Result<std::string> start(const std::string& url, bool audio_only, bool use_browser_cookies = false) {
    requests::DownloadRequest request;
    request.url = "  " + url + "\n";
    request.audio_only = audio_only;
    request.use_browser_cookies = use_browser_cookies;
    request.out_dir = out_dir_.string();
    return start_download(app_, std::move(request));
  }

  std::vector<history::HistoryEntry> history() {
    auto entries = history::list_history_entries(history::history_db_path(app_).value());
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<history::HistoryEntry>{};
  }

  // After a failure or a cancellation the folder goes only after the final event, so wait for it.
  bool meta_dirs_gone() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(meta_root_) && !fs::is_empty(meta_root_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The checks every successful download shares; returns the done event's path.
  std::string expect_succeeded(const std::vector<json>& events, const std::string& page, const std::string& title) {
    EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));
    double last_ratio = -1;
    int progress_count = 0;
    bool after_probe = false;
    for (const auto& event : events) {
      if (event["type"] == "probe") after_probe = true;
      if (event["type"] != "progress") continue;
      ++progress_count;
      EXPECT_FALSE(after_probe);
      EXPECT_EQ(event["phase"], "downloading");
      const double ratio = event["ratio"];
      EXPECT_GE(ratio, last_ratio) << "ratios only grow";
      EXPECT_LE(ratio, 1.0);
      last_ratio = ratio;
    }
    EXPECT_GT(progress_count, 0);

    const json* probe = first_of_type(events, "probe");
    const json* done = first_of_type(events, "done");
    if (probe == nullptr || done == nullptr) return {};
    EXPECT_EQ((*probe)["info"]["title"], title);
    EXPECT_EQ((*probe)["info"]["webpageUrl"], page);
    EXPECT_THAT((*probe)["info"]["thumbnailDataUrl"].get<std::string>(), StartsWith("data:image/jpeg;base64,"));

    const std::string path = (*done)["path"];
    EXPECT_EQ(fs::path(path).parent_path(), out_dir_);
    EXPECT_EQ(fs::path(path).stem(), title);
    EXPECT_TRUE(fs::is_regular_file(path));
    if (fs::is_regular_file(path)) {
      EXPECT_EQ((*done)["bytes"].get<std::uint64_t>(), fs::file_size(path));
    }

    const auto entries = history();
    EXPECT_FALSE(entries.empty());
    if (!entries.empty()) {
      EXPECT_EQ(entries.front().path, path) << "the new entry comes first";
      EXPECT_EQ(entries.front().title, title);
      EXPECT_EQ(entries.front().webpage_url, page);
    }
    EXPECT_TRUE(meta_dirs_gone());
    return path;
  }

  testing::TempDir data_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  testing::TempDir out_root_;
  fs::path out_dir_ = out_root_.path() / "新的" / "out";
  fs::path meta_root_ = data_.path() / "app.tesmar.desktop" / "download-meta";
  std::unique_ptr<testing::LocalMediaSite> site_;
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

// The clip goes out with a Last-Modified of 2001: the file must still count as this task's.
TEST_F(DownloadTest, VideoServedWithAnOldLastModifiedIsDownloadedProbedAndRecorded) {
  const std::string page = site().add_page("clip.html", "测试 Clip", testing::LocalMediaSite::kClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  EXPECT_THAT(*id, StartsWith("dl-" + std::to_string(platform::current_process_id()) + "-"));

  const std::string path = expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "测试 Clip");
  EXPECT_EQ(fs::path(path).extension(), ".mp4");
}

TEST_F(DownloadTest, AudioOnlyDownloadEndsAsMp3) {
  const std::string page = site().add_page("tone.html", "Tone", testing::LocalMediaSite::kClip);
  const auto id = start(page, true);
  ASSERT_TRUE(id) << id.error();

  const std::string path = expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "Tone");
  EXPECT_EQ(fs::path(path).extension(), ".mp3");
}

// Chrome's cookie store where yt-dlp looks for it under XDG_CONFIG_HOME, as Chrome writes it
// (meta version 24), with two cookies for 127.0.0.1 stored unencrypted: a login cookie with an
// expiry (Chrome counts microseconds from 1601) and a session cookie.
void write_chrome_cookies(const fs::path& config_home) {
  const fs::path profile = config_home / "google-chrome" / "Default";
  fs::create_directories(profile);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((profile / "Cookies").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);"
                   "INSERT INTO meta VALUES('version', '24');"
                   "CREATE TABLE cookies(host_key TEXT NOT NULL, name TEXT NOT NULL, value TEXT NOT NULL,"
                   "  encrypted_value BLOB NOT NULL, path TEXT NOT NULL, expires_utc INTEGER NOT NULL,"
                   "  is_secure INTEGER NOT NULL, has_expires INTEGER NOT NULL);"
                   "INSERT INTO cookies VALUES('127.0.0.1', 'sid', 'login-127', x'', '/', 13900000000000000, 0, 1);"
                   "INSERT INTO cookies VALUES('127.0.0.1', 'session', 'secret-127', x'', '/', 0, 0, 0);",
                   nullptr, nullptr, &error),
      SQLITE_OK)
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// The clip's address on 127.0.0.1 redirects to the same server under the name localhost, another
// host to a browser and to yt-dlp: Chrome's cookies for 127.0.0.1 must not follow.
TEST_F(DownloadTest, ChromeCookiesReachTheirOwnHostButNotTheHostTheVideoRedirectsTo) {
  testing::TempDir config;
  testing::ScopedEnv config_home("XDG_CONFIG_HOME", config.path().string());
  // No desktop: yt-dlp asks no keyring for a key.
  testing::ScopedEnv desktop("XDG_CURRENT_DESKTOP", std::nullopt);
  testing::ScopedEnv session("DESKTOP_SESSION", std::nullopt);
  write_chrome_cookies(config.path());
  const std::string page = site().add_page("login.html", "Login", "redirect/localhost/clip.mp4");

  const auto id = start(page, false, true);
  ASSERT_TRUE(id) << id.error();
  expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "Login");
  EXPECT_TRUE(site().requested("clip.mp4")) << "the video came from the redirect's target";

  std::vector<std::string> own_host, other_hosts;
  for (const auto& request : site().requests_with_cookies()) {
    (request.host == "127.0.0.1" ? own_host : other_hosts).push_back(request.path + " " + request.cookie);
  }
  EXPECT_THAT(own_host,
              Contains(AllOf(StartsWith("/login.html "), HasSubstr("sid=login-127"), HasSubstr("session=secret-127"))))
      << "the page was asked with both cookies";
  EXPECT_THAT(other_hosts, IsEmpty());
}

TEST_F(DownloadTest, MissingPageFailsWithExitCodeAndYtdlpsLastLines) {
  const auto id = start(site().url("missing.html"), false);
  ASSERT_TRUE(id) << id.error();

  const auto events = testing::wait_for_final_state(*app_, *id);
  ASSERT_THAT(types_without_progress(events), ElementsAre("state running", "error", "state failed"));
  const json& error = *first_of_type(events, "error");
  EXPECT_EQ(error["code"], "sidecar-exit-1");
  EXPECT_EQ(error["retryable"], true);
  const std::string hint = error["hint"];
  const std::string last_line = hint.substr(hint.rfind('\n') + 1);
  EXPECT_THAT(last_line, StartsWith("ERROR: "));
  EXPECT_THAT(last_line, HasSubstr("HTTP Error 404"));
  EXPECT_LE(std::count(hint.begin(), hint.end(), '\n'), 5) << "at most the last 6 lines";
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, CancelledDownloadEndsAsCancelledOnly) {
  const std::string page = site().add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(testing::wait_for_progress(*app_, *id));

  const auto args = testing::running_ytdlp_args();
  ASSERT_GE(args.size(), 2u);
  EXPECT_THAT(args, Contains("--no-mtime"));
  const auto ffmpeg = std::find(args.begin(), args.end(), "--ffmpeg-location");
  ASSERT_NE(ffmpeg, args.end());
  EXPECT_EQ(*(ffmpeg + 1), binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg).value().string());
  EXPECT_THAT(std::vector<std::string>(args.end() - 2, args.end()), ElementsAre("--", page));

  ASSERT_TRUE(tasks::cancel_running_task(*id));
  const auto events = testing::wait_for_final_state(*app_, *id);
  EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "state cancelled"));
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, CancelEndsTheFfmpegThatYtdlpStartedForAStream) {
  const std::string stream = site().add_hls_stream("live");
  ASSERT_EQ(site().error(), "");
  const auto id = start(stream, false);
  ASSERT_TRUE(id) << id.error();
  std::vector<int> fetching;
  for (int i = 0; i < 600 && fetching.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fetching = testing::processes_running("ffmpeg", stream);
  }
  ASSERT_FALSE(fetching.empty()) << "yt-dlp handed the stream to FFmpeg";

  ASSERT_TRUE(tasks::cancel_running_task(*id));
  const auto events = testing::wait_for_final_state(*app_, *id);
  EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "state cancelled"));
  EXPECT_TRUE(testing::processes_running("ffmpeg", stream).empty()) << "FFmpeg goes on fetching";
  EXPECT_FALSE(site().sent_whole("slow/live-0.ts")) << "the stream was fetched to its end before \"cancelled\"";
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, MetadataFolderThatCannotBeMadeFailsTheStartAfterTakingTheNumber) {
  fs::create_directories(meta_root_.parent_path());
  std::ofstream(meta_root_) << "a file where the folder should be";
  const auto counter_before = tasks::task_counter.load();

  const auto id = start("http://127.0.0.1:9/clip.html", false);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "无法创建元数据目录: Not a directory (os error 20)");
  EXPECT_EQ(tasks::task_counter.load(), counter_before + 1);
  EXPECT_TRUE(app_->events_named("task-event").empty());
}

TEST_F(DownloadTest, DownloadsStartedOneAfterTheOtherGetConsecutiveNumbers) {
  const auto first = start(site().url("missing.html"), false);
  const auto second = start(site().url("missing.html"), false);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const auto number = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(number(*second), number(*first) + 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(meta_root_), fs::directory_iterator()), 2) << "a folder each";
  testing::wait_for_final_state(*app_, *first);
  testing::wait_for_final_state(*app_, *second);
  EXPECT_TRUE(meta_dirs_gone());
}

// Runs download_starter from a folder of its own that holds the staged helpers but `missing`,
// with yt-dlp altered when asked.
class StagedHelperTest : public ::testing::Test {
 protected:
  struct StarterRun {
    std::string answer;
    std::string counter;
    std::vector<std::string> args;
    std::vector<json> events;
  };

  fs::path helper(const std::string& kind) const { return app_dir_ / staged_name(kind); }

  static std::string staged_name(const std::string& kind) {
    for (const auto& entry : fs::directory_iterator(TESMAR_STAGED_HELPERS_DIR)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kind + "-")) return name;
    }
    return kind + "-missing";
  }

  void stage(const std::vector<std::string>& missing) {
    fs::create_directories(app_dir_);
    fs::copy_file(TESMAR_DOWNLOAD_STARTER, app_dir_ / "download_starter");
    for (const auto& entry : fs::directory_iterator(TESMAR_STAGED_HELPERS_DIR)) {
      const std::string name = entry.path().filename().string();
      const bool is_helper = name.find("-unknown-linux-gnu") != std::string::npos;
      const bool left_out = std::any_of(missing.begin(), missing.end(),
                                        [&](const std::string& kind) { return name.starts_with(kind + "-"); });
      if (is_helper && !left_out) fs::copy_file(entry.path(), app_dir_ / name);
    }
  }

  StarterRun run_starter(const std::string& url, std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    platform::ProcessCommand command;
    command.program = app_dir_ / "download_starter";
    command.args = {url, out_dir_.string()};
    command.extra_env = {{"XDG_DATA_HOME", data_.path().string()}};
    command.extra_env.insert(command.extra_env.end(), extra_env.begin(), extra_env.end());
    auto output = platform::run_process_output(std::move(command));
    EXPECT_TRUE(output) << output.error();
    StarterRun run;
    if (!output) return run;
    EXPECT_EQ(output->exit_code, 0) << output->stderr_bytes;
    std::istringstream lines(output->stdout_bytes);
    std::string line;
    while (std::getline(lines, line)) {
      const auto space = line.find(' ');
      const std::string key = line.substr(0, space), value = line.substr(space + 1);
      if (key == "answer") run.answer = value;
      if (key == "counter") run.counter = value;
      if (key == "arg") run.args.push_back(value);
      if (key == "event") run.events.push_back(json::parse(value));
    }
    return run;
  }

  static std::string sha256_of(const fs::path& file) {
    platform::ProcessCommand command;
    command.program = "/usr/bin/sha256sum";
    command.args = {file.string()};
    auto output = platform::run_process_output(std::move(command));
    return output ? output->stdout_bytes.substr(0, 64) : "";
  }

  void expect_no_task(const StarterRun& run) {
    EXPECT_EQ(run.counter, "0");
    EXPECT_TRUE(run.events.empty());
    const auto meta_root = data_.path() / "app.tesmar.desktop" / "download-meta";
    EXPECT_TRUE(!fs::exists(meta_root) || fs::is_empty(meta_root));
    EXPECT_TRUE(fs::is_directory(out_dir_)) << "the output folder stays created";
  }

  testing::TempDir temp_;
  fs::path app_dir_ = temp_.path() / "app";
  fs::path out_dir_ = temp_.path() / "out";
  testing::TempDir data_;
};

TEST_F(StagedHelperTest, MissingYtdlpIsReportedAndNoTaskStarts) {
  stage({"yt-dlp"});
  const auto run = run_starter("https://127.0.0.1:9/v");
  EXPECT_EQ(run.answer,
            "error sidecar yt-dlp 校验失败: no usable binary: updated candidate was not provided; "
            "bundled candidate '" +
                helper("yt-dlp").string() + "': file is missing");
  expect_no_task(run);
}

TEST_F(StagedHelperTest, AlteredYtdlpIsReportedAndNoTaskStarts) {
  stage({});
  const std::string expected_digest = sha256_of(helper("yt-dlp"));
  std::ofstream(helper("yt-dlp"), std::ios::app) << "\n# altered\n";
  const std::string actual_digest = sha256_of(helper("yt-dlp"));
  ASSERT_NE(expected_digest, actual_digest);

  const auto run = run_starter("https://127.0.0.1:9/v");
  EXPECT_EQ(run.answer,
            "error sidecar yt-dlp 校验失败: no usable binary: updated candidate was not provided; "
            "bundled candidate '" +
                helper("yt-dlp").string() + "': SHA-256 mismatch (expected " + expected_digest + ", actual " +
                actual_digest + ")");
  expect_no_task(run);
}

TEST_F(StagedHelperTest, MissingFfmpegAndNodeStillStartTheDownloadWithoutTheirOptions) {
  auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  testing::LocalMediaSite site(*ffmpeg);
  ASSERT_EQ(site.error(), "");
  const std::string page = site.add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip);
  stage({"ffmpeg", "node"});

  const auto run = run_starter(page);
  EXPECT_THAT(run.answer, StartsWith("ok dl-"));
  EXPECT_EQ(run.counter, "1");
  ASSERT_FALSE(run.args.empty());
  EXPECT_THAT(run.args, Not(Contains("--ffmpeg-location")));
  EXPECT_THAT(run.args, Not(Contains("--js-runtimes")));
  EXPECT_THAT(run.args, Contains("bv*+ba/b"));
  EXPECT_EQ(run.args.back(), page);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.back()["state"], "cancelled");
}

// The user's site folder of the interpreter that runs yt-dlp, for the home folder `home`.
fs::path user_site_folder(const fs::path& home) {
  platform::ProcessCommand command;
  command.program = TESMAR_YTDLP_INTERPRETER;
  command.args = {"-c", "import site; print(site.getusersitepackages(), end='')"};
  command.extra_env = {{"HOME", home.string()}};
  auto output = platform::run_process_output(std::move(command));
  EXPECT_TRUE(output && output->exit_code == 0);
  return output ? fs::path(output->stdout_bytes) : fs::path();
}

// Python code where an interpreter or yt-dlp could pick it up: beside the helper (Debian's
// launcher imported a `yt_dlp` folder there in place of its own), in the user's site folder and
// on PYTHONPATH. Each file leaves a mark when it runs.
TEST_F(StagedHelperTest, NoCodeBesideTheHelperInTheUsersSiteFolderOrOnPythonpathRuns) {
  auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  testing::LocalMediaSite site(*ffmpeg);
  ASSERT_EQ(site.error(), "");
  const std::string page = site.add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip);
  stage({});
  const fs::path home = temp_.path() / "home";
  const fs::path python_path = temp_.path() / "python-path";
  const fs::path user_site = user_site_folder(home);
  ASSERT_FALSE(user_site.empty());
  const fs::path marks = temp_.path() / "marks";
  fs::create_directories(marks);
  const std::vector<std::pair<std::string, fs::path>> planted = {
      {"a yt_dlp package beside the helper", app_dir_ / "yt_dlp" / "__init__.py"},
      {"a yt-dlp plugin beside the helper",
       app_dir_ / "yt-dlp-plugins" / "extra" / "yt_dlp_plugins" / "extractor" / "extra.py"},
      {"usercustomize in the user's site folder", user_site / "usercustomize.py"},
      {"a yt_dlp package in the user's site folder", user_site / "yt_dlp" / "__init__.py"},
      {"sitecustomize on PYTHONPATH", python_path / "sitecustomize.py"},
      {"a yt_dlp package on PYTHONPATH", python_path / "yt_dlp" / "__init__.py"},
  };
  for (std::size_t i = 0; i < planted.size(); ++i) {
    fs::create_directories(planted[i].second.parent_path());
    std::ofstream(planted[i].second) << "open(" << (marks / std::to_string(i)) << ", 'w').close()\n";
  }

  const auto run = run_starter(page, {{"HOME", home.string()}, {"PYTHONPATH", python_path.string()}});
  EXPECT_THAT(run.answer, StartsWith("ok dl-"));
  ASSERT_FALSE(run.args.empty()) << "yt-dlp ran until its first progress line";
  std::vector<std::string> ran;
  for (const auto& mark : fs::directory_iterator(marks)) {
    ran.push_back(planted[std::stoul(mark.path().filename().string())].first);
  }
  EXPECT_THAT(ran, IsEmpty());
}

}  // namespace
}  // namespace tesmar::downloader
