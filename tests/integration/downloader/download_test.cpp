// Downloads from a local site through start_download with the real, staged yt-dlp.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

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
#include "util/text.h"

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

// Every test gets fresh temporary folders, and XDG_DATA_HOME and XDG_CACHE_HOME point into data_,
// so the history database and the per-task metadata folders land under data_. Fields are built in
// declaration order: data_ comes before the two ScopedEnv fields and meta_root_, which read its
// path, and out_root_ comes before out_dir_.
class DownloadTest : public ::testing::Test {
 protected:
  // Made on first use: only the tests that download need it.
  testing::LocalMediaSite& site() {
    // When the ffmpeg sidecar cannot be resolved, the failure is recorded and the site is still
    // built with the bare name "ffmpeg", so the test goes on and reports its own failures too.
    if (!site_) {
      auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
      EXPECT_TRUE(ffmpeg) << ffmpeg.error();
      site_ = std::make_unique<testing::LocalMediaSite>(ffmpeg ? *ffmpeg : fs::path("ffmpeg"));
      EXPECT_EQ(site_->error(), "");
    }
    return *site_;
  }

  // Downloads into the fixture's out_dir_, which nothing creates beforehand; start_download has to
  // make it.
  Result<std::string> start(const std::string& url, bool audio_only, bool use_browser_cookies = false) {
    return start_in(out_dir_, url, audio_only, use_browser_cookies);
  }

  Result<std::string> start_in(const fs::path& folder, const std::string& url, bool audio_only,
                               bool use_browser_cookies = false) {
    requests::DownloadRequest request;
    // The URL is padded with two spaces and a newline. expect_succeeded then compares the probe's
    // webpageUrl with the unpadded page, so start_download must trim what it is given.
    request.url = "  " + url + "\n";
    request.audio_only = audio_only;
    request.use_browser_cookies = use_browser_cookies;
    request.out_dir = folder.string();
    return start_download(app_, std::move(request));
  }

  // One request for downloaded(); the folder is also where that download's file is expected.
  struct Download {
    std::string url;
    bool audio_only = false;
    fs::path folder;
  };

  // The done events' paths of downloads that must succeed, started all at once.
  std::vector<std::string> downloaded(const std::vector<Download>& downloads) {
    // Every download is started before any is awaited, so they run at the same time. A failed
    // start still pushes an empty id, which keeps ids, and so the returned paths, index-aligned
    // with `downloads`.
    std::vector<std::string> ids;
    for (const auto& download : downloads) {
      const auto id = start_in(download.folder, download.url, download.audio_only);
      EXPECT_TRUE(id) << id.error();
      ids.push_back(id ? *id : std::string());
    }
    std::vector<std::string> paths;
    for (const auto& id : ids) {
      // Waits are taken in start order, but the tasks already run together. Each wait allows up to
      // 180 seconds.
      const auto events = testing::wait_for_final_state(*app_, id, std::chrono::seconds(180));
      // Progress events are dropped before the comparison because how many arrive varies from run
      // to run.
      EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));
      const json* done = first_of_type(events, "done");
      // An empty string takes the place of a missing done event, so paths[i] still belongs to
      // downloads[i].
      paths.push_back(done != nullptr ? (*done)["path"].get<std::string>() : std::string());
    }
    return paths;
  }

  // Single-download form; front() is its only path.
  std::string downloaded(const std::string& url, bool audio_only, const fs::path& folder) {
    return downloaded({{url, audio_only, folder}}).front();
  }

  // Reads the history database that lives at the path derived from app_. A read error is recorded
  // and yields an empty list, so callers check sizes instead of crashing.
  std::vector<history::HistoryEntry> history() {
    auto entries = history::list_history_entries(history::history_db_path(app_).value());
    EXPECT_TRUE(entries) << entries.error();
    return entries ? *entries : std::vector<history::HistoryEntry>{};
  }

  // After a failure or a cancellation the folder goes only after the final event, so wait for it.
  bool meta_dirs_gone() const {
    // Polls every 10 ms for up to 10 s. A meta root that is absent or empty both count as gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(meta_root_) && !fs::is_empty(meta_root_)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // The checks every successful download shares; returns the done event's path.
  std::string expect_succeeded(const std::vector<json>& events, const std::string& page, const std::string& title) {
    // Same checks against the fixture's default output folder.
    return expect_succeeded(events, page, title, out_dir_);
  }

  std::string expect_succeeded(const std::vector<json>& events, const std::string& page, const std::string& title,
                               const fs::path& folder) {
    // The exact order of non-progress events: running, then probe, then done, then succeeded.
    EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));
    // Starting at -1 lets a first ratio of 0 pass the growth check.
    double last_ratio = -1;
    int progress_count = 0;
    // Set once the probe event is seen. Any progress event after it fails the test, so all
    // download progress must come before the probe.
    bool after_probe = false;
    for (const auto& event : events) {
      if (event["type"] == "probe") after_probe = true;
      if (event["type"] != "progress") continue;
      ++progress_count;
      EXPECT_FALSE(after_probe);
      EXPECT_EQ(event["phase"], "downloading");
      // Ratios must not fall and must not pass 1. For example, 0.2, 0.5, 0.5, 1.0 passes, while
      // 0.5 followed by 0.4 fails.
      const double ratio = event["ratio"];
      EXPECT_GE(ratio, last_ratio) << "ratios only grow";
      EXPECT_LE(ratio, 1.0);
      last_ratio = ratio;
    }
    EXPECT_GT(progress_count, 0);

    const json* probe = first_of_type(events, "probe");
    const json* done = first_of_type(events, "done");
    // Returns early without dereferencing null; the ElementsAre check above has already recorded
    // the failure.
    if (probe == nullptr || done == nullptr) return {};
    EXPECT_EQ((*probe)["info"]["title"], title);
    EXPECT_EQ((*probe)["info"]["webpageUrl"], page);
    // The thumbnail must arrive inlined as a JPEG data URL, not as a link.
    EXPECT_THAT((*probe)["info"]["thumbnailDataUrl"].get<std::string>(), StartsWith("data:image/jpeg;base64,"));

    const std::string path = (*done)["path"];
    // The file lies directly in the requested folder, and its stem is the title.
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    EXPECT_EQ(fs::path(path).stem(), title);
    EXPECT_TRUE(fs::is_regular_file(path));
    if (fs::is_regular_file(path)) {
      // The byte count reported in the done event has to match the size on disk.
      EXPECT_EQ((*done)["bytes"].get<std::uint64_t>(), fs::file_size(path));
    }

    const auto entries = history();
    EXPECT_FALSE(entries.empty());
    if (!entries.empty()) {
      // History lists the newest entry first.
      EXPECT_EQ(entries.front().path, path) << "the new entry comes first";
      EXPECT_EQ(entries.front().title, title);
      EXPECT_EQ(entries.front().webpage_url, page);
    }
    // The task's staging folder under meta_root_ must be removed once the task has ended.
    EXPECT_TRUE(meta_dirs_gone());
    return path;
  }

  testing::TempDir data_;
  // Points the application's data folder at data_, so app.tesmar.desktop is created inside it;
  // meta_root_ and the database paths used by the tests rely on this.
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  testing::ScopedEnv xdg_cache_{"XDG_CACHE_HOME", (data_.path() / "cache").string()};
  testing::TempDir out_root_;
  // Two levels below out_root_, one of them non-ASCII, and not created here, so paths with
  // multibyte names and folder creation are exercised on every download.
  fs::path out_dir_ = out_root_.path() / "新的" / "out";
  fs::path meta_root_ = data_.path() / "app.tesmar.desktop" / "download-meta";
  std::unique_ptr<testing::LocalMediaSite> site_;
  // Shared with start_download. The wait helpers and events_named read the events recorded on it.
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

// The clip goes out with a Last-Modified of 2001: the file must still count as this task's.
TEST_F(DownloadTest, VideoServedWithAnOldLastModifiedIsDownloadedProbedAndRecorded) {
  // add_page serves a page with that title and the clip, and returns the page's URL.
  const std::string page = site().add_page("clip.html", "测试 Clip", testing::LocalMediaSite::kClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  // Ids have the form "dl-<pid>-<number>". With pid 4242 the prefix is "dl-4242-"; a later test
  // reads the number after the last '-'.
  EXPECT_THAT(*id, StartsWith("dl-" + std::to_string(platform::current_process_id()) + "-"));

  const std::string path = expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "测试 Clip");
  // Video mode must yield an .mp4 file.
  EXPECT_EQ(fs::path(path).extension(), ".mp4");
}

TEST_F(DownloadTest, AudioOnlyDownloadEndsAsMp3) {
  const std::string page = site().add_page("tone.html", "Tone", testing::LocalMediaSite::kClip);
  const auto id = start(page, true);
  ASSERT_TRUE(id) << id.error();

  const std::string path = expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "Tone");
  // Audio-only mode must yield an .mp3 file.
  EXPECT_EQ(fs::path(path).extension(), ".mp3");
}

// What a file looks like from outside: a file that was replaced, rewritten or renamed over
// differs in one of these.
struct Fingerprint {
  // Content, write time and inode together tell apart a file that was left alone from one
  // rewritten in place or replaced by a rename.
  std::string content;
  fs::file_time_type written;
  ino_t inode = 0;
  // The defaulted equality compares all three fields.
  bool operator==(const Fingerprint&) const = default;
};

// The stat result is not checked; when it fails, status stays zeroed and the inode reads 0.
Fingerprint fingerprint(const fs::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return {testing::proc_text(path), fs::last_write_time(path), status.st_ino};
}

// Top level only, sorted, so comparisons ignore directory order. "两种 Both.mp3" sorts before "两种
// Both.mp4" byte by byte.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// repeat("长", 3) gives "长长长", which is 9 bytes because each of these characters is 3 bytes in
// UTF-8.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// ffprobe's name of the file's container ("mov,mp4,m4a,3gp,3g2,mj2", "mp3", ...).
std::string container_of(const fs::path& file) {
  // With nw=1:nk=1, ffprobe prints the bare format name. On failure the error text is returned
  // instead, so a mismatch shows why.
  platform::ProcessCommand command;
  command.program = binaries::resolve_sidecar(binaries::BinaryKind::Ffprobe).value();
  command.args = {"-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", file.string()};
  auto output = platform::run_process_output(std::move(command));
  // Trimming removes ffprobe's trailing newline.
  return output ? std::string(text::trim(output->stdout_bytes)) : output.error();
}

// A site that serves one muxed file: the audio run fetches the same file as the video run did.
TEST_F(DownloadTest, BothModesOfOneMuxedOnlyPageKeepBothFilesAndBothEndSucceeded) {
  const std::string page = site().add_page("both.html", "两种 Both", testing::LocalMediaSite::kClip);
  const struct {
    const char* name;
    bool first_audio;
  } cases[] = {{"video then audio", false}, {"audio then video", true}};
  // The two orders side by side, each in a folder of its own.
  std::vector<Download> firsts, seconds;
  // Each case's first and second download share one folder, so the second run meets the file left
  // by the first.
  for (const auto& c : cases) {
    firsts.push_back({page, c.first_audio, out_dir_ / c.name});
    seconds.push_back({page, !c.first_audio, out_dir_ / c.name});
  }
  // The whole first batch has finished before the second batch starts.
  const auto first_paths = downloaded(firsts);
  std::vector<Fingerprint> before;
  for (const auto& path : first_paths) {
    ASSERT_TRUE(fs::is_regular_file(path));
    before.push_back(fingerprint(path));
  }
  // The second batch switches mode relative to the first: an audio run follows a video run, and
  // the other way round.
  const auto second_paths = downloaded(seconds);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Each folder holds exactly the two files, with no leftovers and no renamed copies.
    EXPECT_EQ(names_in(out_dir_ / cases[i].name), (std::vector<std::string>{"两种 Both.mp3", "两种 Both.mp4"}));
    // Content, time and inode are unchanged, so the second run neither rewrote nor replaced the
    // first file.
    EXPECT_EQ(fingerprint(first_paths[i]), before[i]) << "the first file was touched";
    EXPECT_EQ(fs::path(second_paths[i]).extension(), cases[i].first_audio ? ".mp4" : ".mp3");
  }
  const auto entries = history();
  // Four entries: two cases with two downloads each.
  ASSERT_EQ(entries.size(), 4u) << "a history entry for each download";
  std::vector<std::string> stored;
  for (const auto& entry : entries) stored.push_back(entry.path);
  for (const auto& path : first_paths) EXPECT_THAT(stored, Contains(path));
  for (const auto& path : second_paths) EXPECT_THAT(stored, Contains(path));
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, TheSameLinkTwiceEndsSucceededWithTheFileThatWasThere) {
  const std::string page = site().add_page("again.html", "Again", testing::LocalMediaSite::kClip);
  // Both modes, each in its own folder.
  const std::vector<Download> both_modes = {{page, false, out_dir_ / "video"}, {page, true, out_dir_ / "audio"}};
  const auto firsts = downloaded(both_modes);
  std::vector<Fingerprint> before;
  for (const auto& path : firsts) {
    ASSERT_TRUE(fs::is_regular_file(path));
    before.push_back(fingerprint(path));
  }

  // The repeated downloads report the very same paths as the first ones, not "(2)" names.
  EXPECT_EQ(downloaded(both_modes), firsts);
  for (std::size_t i = 0; i < both_modes.size(); ++i) {
    SCOPED_TRACE(both_modes[i].folder);
    EXPECT_EQ(fingerprint(firsts[i]), before[i]);
    // Still only the one file per folder.
    EXPECT_EQ(names_in(both_modes[i].folder), std::vector<std::string>{i == 0 ? "Again.mp4" : "Again.mp3"});
  }
  const auto entries = history();
  // Four entries for two files: a repeated download is recorded again, and every entry points at
  // one of the first files.
  ASSERT_EQ(entries.size(), 4u) << "each download has its history entry";
  for (const auto& entry : entries) EXPECT_THAT(firsts, Contains(entry.path));
}

// Another video of the same title is kept: the new one takes the next name, and each task
// reports its own file.
TEST_F(DownloadTest, AnotherFileOfTheSameNameStaysAndTheDownloadTakesTheNextName) {
  const std::string page = site().add_page("same.html", "Same", testing::LocalMediaSite::kClip);
  fs::create_directories(out_dir_);
  // A file of the title's name that this task did not write.
  std::ofstream(out_dir_ / "Same.mp4") << "the user's own video of that name";
  const Fingerprint before = fingerprint(out_dir_ / "Same.mp4");
  // The new file takes the next free name, "Same (2).mp4", and the task reports that path.
  EXPECT_EQ(downloaded(page, false, out_dir_), (out_dir_ / "Same (2).mp4").string());
  EXPECT_EQ(fingerprint(out_dir_ / "Same.mp4"), before);
  EXPECT_EQ(names_in(out_dir_), (std::vector<std::string>{"Same (2).mp4", "Same.mp4"}));
}

TEST_F(DownloadTest, TheModeDecidesTheFileTypeWhateverTheSiteServes) {
  // Both helpers add clip files to the site; any failure shows up in site().error(), which is
  // checked next.
  const std::string webm = site().add_webm_clip();
  const std::string desktop = site().add_desktop_named_clip();
  ASSERT_EQ(site().error(), "");
  const struct {
    const char* name;
    std::string video_path;
    bool audio_only;
    std::string file_name;
    std::string container;
  } cases[] = {
      {"webm only as video", webm, false, "Only WebM.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"webm only as audio", webm, true, "Only WebM.mp3", "mp3"},
      {"desktop address as video", desktop, false, "Desk.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
      {"desktop address as audio", desktop, true, "Desk.mp3", "mp3"},
  };
  std::vector<Download> downloads;
  for (const auto& c : cases) {
    // The title is the expected file's stem; "Only WebM.mp4" gives "Only WebM".
    const std::string title = fs::path(c.file_name).stem().string();
    // Each case gets its own page and its own folder, and all four downloads run together.
    downloads.push_back({site().add_page(title + ".html", title, c.video_path), c.audio_only, out_dir_ / c.name});
  }
  const auto paths = downloaded(downloads);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path folder = out_dir_ / cases[i].name;
    EXPECT_EQ(paths[i], (folder / cases[i].file_name).string());
    // Only the expected file may remain in the folder.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{cases[i].file_name}) << "nothing else lands in the folder";
    // ffprobe must report the container that matches the mode, whatever format the site served.
    EXPECT_EQ(container_of(paths[i]), cases[i].container);
  }
}

TEST_F(DownloadTest, AVideoNoMp4HoldsWithoutReencodingFailsWithAHintAndLeavesNothing) {
  const std::string page = site().add_page("wmv.html", "WMV", site().add_wmv_clip());
  ASSERT_EQ(site().error(), "");
  fs::create_directories(out_dir_);
  // A file already sits at the name the download would take; a failed conversion must leave it
  // untouched.
  std::ofstream(out_dir_ / "WMV.mp4") << "was there before";
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();

  const auto events = testing::wait_for_final_state(*app_, *id);
  // A failed conversion ends with no probe and no done event.
  ASSERT_THAT(types_without_progress(events), ElementsAre("state running", "error", "state failed"));
  // The error code and the user-facing hint are fixed strings.
  EXPECT_EQ((*first_of_type(events, "error"))["code"], "convert-failed");
  EXPECT_EQ((*first_of_type(events, "error"))["hint"],
            "无法在不重新编码的情况下把下载的视频转为 MP4，没有保存任何文件");
  // Only the earlier file is left, and its content has not changed.
  EXPECT_EQ(names_in(out_dir_), std::vector<std::string>{"WMV.mp4"});
  EXPECT_EQ(testing::proc_text(out_dir_ / "WMV.mp4"), "was there before");
  // A failed download adds nothing to history.
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(meta_dirs_gone());
}

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  // Recursive; directories are skipped and only file paths are kept, sorted.
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// yt-dlp expands "~", "$NAME" and "${NAME}" in the paths it is given, so the output folder's name
// (the page's choice) must never reach it as a path.
TEST_F(DownloadTest, OutputFoldersNamedLikeVariablesOrTheHomeFolderGetTheFileThemselves) {
  // HOME and PWD point at empty temporary folders, so any expansion of "~", "$HOME" or "$PWD"
  // would write into folders checked later to stay empty.
  testing::TempDir home, pwd, cwd;
  testing::ScopedEnv home_variable("HOME", home.path().string());
  testing::ScopedEnv pwd_variable("PWD", pwd.path().string());
  // A relative output folder is the application's working folder's business, as with any program.
  testing::ScopedCurrentDir working_folder(cwd.path());
  const std::string page = site().add_page("vars.html", "Vars", testing::LocalMediaSite::kClip);
  // Each folder name is meant literally: "~/videos" is a relative path and resolves against cwd,
  // and the last name holds yt-dlp output-template syntax with "%(title)s" and "%".
  const fs::path folders[] = {
      out_dir_ / "$HOME",        out_dir_ / "${HOME}", out_dir_ / "$PWD" / "x",
      out_dir_ / "~" / "videos", "~/videos",           out_dir_ / "100% %(title)s %%",
  };
  std::vector<Download> downloads;
  for (const auto& folder : folders) downloads.push_back({page, false, folder});
  const auto paths = downloaded(downloads);

  std::vector<std::string> expected_in_root, expected_in_cwd;
  for (std::size_t i = 0; i < std::size(folders); ++i) {
    SCOPED_TRACE(folders[i]);
    // The reported path keeps the folder as given, e.g. "~/videos/Vars.mp4" for the relative one.
    EXPECT_EQ(paths[i], (folders[i] / "Vars.mp4").string());
    EXPECT_EQ(names_in(folders[i]), std::vector<std::string>{"Vars.mp4"}) << "the staging folder is gone";
    const fs::path file = fs::absolute(folders[i] / "Vars.mp4");
    // Only the relative "~/videos" falls under cwd; every other folder lies below out_root_.
    if (file.string().starts_with(cwd.path().string())) {
      expected_in_cwd.push_back(fs::relative(file, cwd.path()).string());
    } else {
      expected_in_root.push_back(fs::relative(file, out_root_.path()).string());
    }
  }
  std::sort(expected_in_root.begin(), expected_in_root.end());
  std::sort(expected_in_cwd.begin(), expected_in_cwd.end());
  // out_root_ holds exactly the expected files, which shows nothing was written where a name would
  // expand to.
  EXPECT_EQ(files_below(out_root_.path()), expected_in_root) << "nothing written where a name expands to";
  EXPECT_EQ(files_below(cwd.path()), expected_in_cwd);
  EXPECT_THAT(files_below(home.path()), IsEmpty());
  EXPECT_THAT(files_below(pwd.path()), IsEmpty());
  // One history entry for each of the six folders.
  EXPECT_EQ(history().size(), std::size(folders));
}

// "Invoice-2025 {U+202E}fdp..desktop" reads as "Invoice-2025 ptksed..pdf" wherever the name is shown.
TEST_F(DownloadTest, TitlesWithBidirectionalControlsAreNamedAndStoredWithoutThem) {
  // Twelve Unicode directional formatting characters, each tried in a title of its own.
  const std::vector<std::string> controls = {"\u061C", "\u200E", "\u200F", "\u202A", "\u202B", "\u202C",
                                             "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < controls.size(); ++i) {
    const std::string page =
        site().add_page("bidi" + std::to_string(i) + ".html", "Invoice-2025 " + controls[i] + "fdp..desktop 视频",
                        testing::LocalMediaSite::kClip);
    // Each title downloads into its own numbered folder, so the same clean name never collides.
    const auto id = start_in(out_dir_ / std::to_string(i), page, false);
    ASSERT_TRUE(id) << id.error();
    ids.push_back(*id);
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(i);
    const auto events = testing::wait_for_final_state(*app_, ids[i], std::chrono::seconds(180));
    ASSERT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));
    // With the control character removed, the title keeps the single space that came before it.
    EXPECT_EQ((*first_of_type(events, "probe"))["info"]["title"], "Invoice-2025 fdp..desktop 视频");
    EXPECT_EQ(names_in(out_dir_ / std::to_string(i)), std::vector<std::string>{"Invoice-2025 fdp..desktop 视频.mp4"});
  }
  // History stores the cleaned title as well.
  for (const auto& entry : history()) EXPECT_EQ(entry.title, "Invoice-2025 fdp..desktop 视频");
}

// 85 Chinese characters are the 255 bytes a Linux file system takes for a name.
TEST_F(DownloadTest, LongTitlesDownloadUnderANameWithinTheFileSystemsLimit) {
  // Both lengths exceed the 85 characters that fit in 255 bytes.
  const std::size_t lengths[] = {100, 300};
  std::vector<Download> downloads;
  for (const std::size_t characters : lengths) {
    const std::string name = std::to_string(characters);
    downloads.push_back(
        {site().add_page("long" + name + ".html", repeat("长", characters), testing::LocalMediaSite::kClip), false,
         out_dir_ / name});
  }
  const auto paths = downloaded(downloads);
  for (std::size_t i = 0; i < std::size(lengths); ++i) {
    SCOPED_TRACE(lengths[i]);
    // Both names are cut to 66 characters: a 198-byte stem plus ".mp4", 202 bytes in all.
    EXPECT_EQ(paths[i], (downloads[i].folder / (repeat("长", 66) + ".mp4")).string());
    EXPECT_TRUE(fs::is_regular_file(paths[i]));
  }
  std::vector<std::string> titles;
  for (const auto& entry : history()) titles.push_back(entry.title);
  // Unordered because the two downloads ran at the same time; the history keeps the titles uncut.
  EXPECT_THAT(titles, ::testing::UnorderedElementsAre(repeat("长", 100), repeat("长", 300)))
      << "the history keeps the whole titles";
}

TEST_F(DownloadTest, ASiteTitleOfTenMebibytesIsKeptToAFewThousandCharacters) {
  // "标题" is 6 bytes, so 10485760 / 6 = 1747626 repeats give 10485756 bytes, just under 10 MiB.
  const std::string title = repeat("标题", std::size_t{10} * 1024 * 1024 / 6);
  const std::string page = site().add_page("huge.html", title, testing::LocalMediaSite::kClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  const auto events = testing::wait_for_final_state(*app_, *id, std::chrono::seconds(180));
  ASSERT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));

  // The expected title is kHistoryTextLimit - 1 code points plus "…", so kHistoryTextLimit code
  // points in all.
  const std::string bounded = std::string(text::first_code_points(title, history::kHistoryTextLimit - 1)) + "…";
  EXPECT_EQ((*first_of_type(events, "probe"))["info"]["title"], bounded);
  EXPECT_EQ(history().front().title, bounded);
  const fs::path database = data_.path() / "app.tesmar.desktop" / "download-history.sqlite3";
  // The database stays below 256 KiB, so the huge title was not stored whole.
  EXPECT_LT(fs::file_size(database), std::uintmax_t{256} * 1024);
  // The file name is cut to the same 66 characters as in the long-title test: 33 repeats of a
  // two-character piece.
  EXPECT_EQ(fs::path((*first_of_type(events, "done"))["path"].get<std::string>()).filename().string(),
            repeat("标题", 33) + ".mp4");
}

// What ffprobe reads in an inlined thumbnail: "{codec},{width},{height}".
std::string picture_in(const std::string& data_url) {
  platform::ProcessCommand command;
  command.program = binaries::resolve_sidecar(binaries::BinaryKind::Ffprobe).value();
  // ffprobe reads the data URL directly; csv=p=0 prints the stream's fields separated by commas,
  // with no section name.
  command.args = {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0", data_url};
  auto output = platform::run_process_output(std::move(command));
  return output ? std::string(text::trim(output->stdout_bytes)) : output.error();
}

// The history lists thirty cards in milliseconds only while each thumbnail is small.
TEST_F(DownloadTest, ThumbnailsAreInlinedAsSmallJpegsOfTheCardsSizeWhateverTheSiteSent) {
  // Expected sizes follow from the sources: 1920x1080 scaled by 1/6 gives 320x180; 1080x1920
  // scaled by 360/1920 gives 202.5x360, expected as 203x360; 160x90 stays as it is.
  const struct {
    const char* name;
    int width;
    int height;
    const char* source;
    const char* picture;
  } cases[] = {
      {"a PNG of several MB", 1920, 1080, "noise", "mjpeg,320,180"},
      {"a tall PNG", 1080, 1920, "testsrc2", "mjpeg,203,360"},
      {"a small one is not enlarged", 160, 90, "testsrc2", "mjpeg,160,90"},
  };
  std::vector<Download> downloads;
  for (const auto& c : cases) {
    const std::string image = site().add_image(std::string(c.name) + ".png", c.width, c.height, c.source);
    downloads.push_back(
        {site().add_page(std::string(c.name) + ".html", "Picture", testing::LocalMediaSite::kClip, image), false,
         out_dir_ / c.name});
  }
  ASSERT_EQ(site().error(), "");
  // The noise image must exceed 4 MiB, so the test really feeds in a large picture.
  ASSERT_GT(fs::file_size(site().file(cases[0].name + std::string(".png"))), std::uintmax_t{4} * 1024 * 1024);
  const auto paths = downloaded(downloads);

  const auto entries = history();
  ASSERT_EQ(entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // Found by path because history order does not follow the order of the cases.
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == paths[i]; });
    ASSERT_NE(entry, entries.end());
    EXPECT_THAT(entry->thumbnail_data_url, StartsWith("data:image/jpeg;base64,"));
    EXPECT_LE(entry->thumbnail_data_url.size(), history::kThumbnailDataUrlLimit);
    EXPECT_EQ(picture_in(entry->thumbnail_data_url), cases[i].picture);
    EXPECT_EQ(names_in(out_dir_ / cases[i].name), std::vector<std::string>{"Picture.mp4"});
  }
  // All three entries serialized together stay below 192 KiB.
  EXPECT_LT(history::serialize_history_entries(entries).size(), std::size_t{3} * 64 * 1024);
  EXPECT_TRUE(meta_dirs_gone());
}

// Nobody else on the machine reads what the application keeps, nor what yt-dlp writes for it.
TEST_F(DownloadTest, TheDataFolderAndTheDatabaseAreTheUsersOnly) {
  const std::string page = site().add_page("modes.html", "Modes", testing::LocalMediaSite::kClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  // Waiting for progress means the task's metadata folder exists while the checks run.
  ASSERT_TRUE(testing::wait_for_progress(*app_, *id));
  const fs::path app_dir = data_.path() / "app.tesmar.desktop";
  // The data folder, the meta root and each task folder must be 0700.
  EXPECT_EQ(fs::status(app_dir).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(meta_root_).permissions(), fs::perms(0700));
  for (const auto& task_dir : fs::directory_iterator(meta_root_)) {
    EXPECT_EQ(fs::status(task_dir.path()).permissions(), fs::perms(0700));
  }
  testing::wait_for_final_state(*app_, *id);
  // The database is checked after the task ends, and must be 0600.
  EXPECT_EQ(fs::status(app_dir / "download-history.sqlite3").permissions(), fs::perms(0600));
}

// Chrome's cookie store where yt-dlp looks for it under XDG_CONFIG_HOME, as Chrome writes it
// (meta version 24), with two cookies for 127.0.0.1 stored unencrypted: a login cookie with an
// expiry (Chrome counts microseconds from 1601) and a session cookie.
void write_chrome_cookies(const fs::path& config_home) {
  const fs::path profile = config_home / "google-chrome" / "Default";
  fs::create_directories(profile);
  sqlite3* db = nullptr;
  // ASSERT in a void function only returns from it; the caller goes on.
  ASSERT_EQ(sqlite3_open((profile / "Cookies").c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // encrypted_value is empty, so the plain value column carries the cookie. has_expires is 1 for
  // sid and 0 for the session cookie.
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
  // sqlite3_free accepts null, so this runs whether or not exec set an error.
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
  // The page's video address redirects to the same server under the name localhost.
  const std::string page = site().add_page("login.html", "Login", "redirect/localhost/clip.mp4");

  // The third argument turns on use_browser_cookies.
  const auto id = start(page, false, true);
  ASSERT_TRUE(id) << id.error();
  expect_succeeded(testing::wait_for_final_state(*app_, *id), page, "Login");
  // Shows the redirect was followed, so the test below is not passing merely because no request
  // ever went to localhost.
  EXPECT_TRUE(site().requested("clip.mp4")) << "the video came from the redirect's target";

  std::vector<std::string> own_host, other_hosts;
  for (const auto& request : site().requests_with_cookies()) {
    (request.host == "127.0.0.1" ? own_host : other_hosts).push_back(request.path + " " + request.cookie);
  }
  // At least one request for login.html carried both cookies.
  EXPECT_THAT(own_host,
              Contains(AllOf(StartsWith("/login.html "), HasSubstr("sid=login-127"), HasSubstr("session=secret-127"))))
      << "the page was asked with both cookies";
  // No request that carried cookies went to another host.
  EXPECT_THAT(other_hosts, IsEmpty());
}

TEST_F(DownloadTest, MissingPageFailsWithExitCodeAndYtdlpsLastLines) {
  // The page does not exist, so yt-dlp fails on an HTTP 404.
  const auto id = start(site().url("missing.html"), false);
  ASSERT_TRUE(id) << id.error();

  const auto events = testing::wait_for_final_state(*app_, *id);
  ASSERT_THAT(types_without_progress(events), ElementsAre("state running", "error", "state failed"));
  const json& error = *first_of_type(events, "error");
  // The code is built from yt-dlp's exit status, 1 here.
  EXPECT_EQ(error["code"], "sidecar-exit-1");
  EXPECT_EQ(error["retryable"], true);
  const std::string hint = error["hint"];
  // rfind returns npos when there is no newline, and npos + 1 wraps to 0, so the whole hint counts
  // as its last line.
  const std::string last_line = hint.substr(hint.rfind('\n') + 1);
  EXPECT_THAT(last_line, StartsWith("ERROR: "));
  EXPECT_THAT(last_line, HasSubstr("HTTP Error 404"));
  // At most 5 newlines means at most 6 lines.
  EXPECT_LE(std::count(hint.begin(), hint.end(), '\n'), 5) << "at most the last 6 lines";
  EXPECT_TRUE(history().empty());
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, CancelledDownloadEndsAsCancelledOnly) {
  // The slow clip keeps the task running long enough to read its arguments and cancel it.
  const std::string page = site().add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip);
  const auto id = start(page, false);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(testing::wait_for_progress(*app_, *id));

  const auto args = testing::running_ytdlp_args();
  ASSERT_GE(args.size(), 2u);
  // --no-mtime is the yt-dlp option that stops the file time from being set from the server's
  // Last-Modified header.
  EXPECT_THAT(args, Contains("--no-mtime"));
  const auto ffmpeg = std::find(args.begin(), args.end(), "--ffmpeg-location");
  ASSERT_NE(ffmpeg, args.end());
  // The value that follows --ffmpeg-location is the resolved ffmpeg sidecar.
  EXPECT_EQ(*(ffmpeg + 1), binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg).value().string());
  // The URL comes last, after "--", so yt-dlp cannot read it as an option.
  EXPECT_THAT(std::vector<std::string>(args.end() - 2, args.end()), ElementsAre("--", page));

  ASSERT_TRUE(tasks::cancel_running_task(*id));
  const auto events = testing::wait_for_final_state(*app_, *id);
  // A cancelled task reports neither an error nor a done event.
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
  // Polls every 50 ms, up to 600 times (30 s), for an ffmpeg process whose command line holds the
  // stream URL.
  for (int i = 0; i < 600 && fetching.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fetching = testing::processes_running("ffmpeg", stream);
  }
  ASSERT_FALSE(fetching.empty()) << "yt-dlp handed the stream to FFmpeg";

  ASSERT_TRUE(tasks::cancel_running_task(*id));
  const auto events = testing::wait_for_final_state(*app_, *id);
  EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "state cancelled"));
  // No ffmpeg fetching the stream may survive the final event.
  EXPECT_TRUE(testing::processes_running("ffmpeg", stream).empty()) << "FFmpeg goes on fetching";
  // The first segment must not have been sent in full, so the cancel stopped the fetch partway.
  EXPECT_FALSE(site().sent_whole("slow/live-0.ts")) << "the stream was fetched to its end before \"cancelled\"";
  EXPECT_TRUE(meta_dirs_gone());
}

TEST_F(DownloadTest, MetadataFolderThatCannotBeMadeFailsTheStartAfterTakingTheNumber) {
  fs::create_directories(meta_root_.parent_path());
  // A plain file stands where the meta root folder belongs, so creating a task folder inside it
  // fails.
  std::ofstream(meta_root_) << "a file where the folder should be";
  const auto counter_before = tasks::task_counter.load();

  // The start fails before any download, so the URL on port 9 is never fetched.
  const auto id = start("http://127.0.0.1:9/clip.html", false);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "无法创建元数据目录: Not a directory (os error 20)");
  // The failed start still used up one number; contrast StagedHelperTest, where a helper check
  // failure leaves the counter at 0.
  EXPECT_EQ(tasks::task_counter.load(), counter_before + 1);
  // A start that failed emits no task events at all.
  EXPECT_TRUE(app_->events_named("task-event").empty());
}

TEST_F(DownloadTest, DownloadsStartedOneAfterTheOtherGetConsecutiveNumbers) {
  // Missing pages make both tasks end quickly.
  const auto first = start(site().url("missing.html"), false);
  const auto second = start(site().url("missing.html"), false);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // The number is the part after the last '-': "dl-4242-7" gives 7.
  const auto number = [](const std::string& id) { return std::stoull(id.substr(id.rfind('-') + 1)); };
  EXPECT_EQ(number(*second), number(*first) + 1);
  // Both task folders exist right after the two starts, before either task has ended.
  EXPECT_EQ(std::distance(fs::directory_iterator(meta_root_), fs::directory_iterator()), 2) << "a folder each";
  testing::wait_for_final_state(*app_, *first);
  testing::wait_for_final_state(*app_, *second);
  EXPECT_TRUE(meta_dirs_gone());
}

// Runs download_starter from a folder of its own that holds the staged helpers but `missing`,
// with yt-dlp altered when asked.
class StagedHelperTest : public ::testing::Test {
 protected:
  // What download_starter printed, sorted into fields by each line's key.
  struct StarterRun {
    std::string answer;
    std::string counter;
    std::vector<std::string> args;
    std::vector<json> events;
  };

  fs::path helper(const std::string& kind) const { return app_dir_ / staged_name(kind); }

  // Returns the first staged file whose name starts with kind followed by "-", or "<kind>-missing"
  // when there is none, so helper() still gives a path for a message.
  static std::string staged_name(const std::string& kind) {
    for (const auto& entry : fs::directory_iterator(TESMAR_STAGED_HELPERS_DIR)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(kind + "-")) return name;
    }
    return kind + "-missing";
  }

  // Copies the starter and every helper whose name contains "-unknown-linux-gnu", except those
  // starting with a kind in `missing` plus "-". stage({"ffmpeg"}) skips "ffmpeg-..." files but
  // keeps "ffprobe-..." ones.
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
    // XDG_DATA_HOME points at data_, so expect_no_task can inspect the starter's meta root;
    // further variables are appended after it.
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
      // Splits at the first space: "answer ok dl-1-2" gives the key "answer" and the value "ok
      // dl-1-2".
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
    // sha256sum prints the 64 hex digits first, then the file name.
    return output ? output->stdout_bytes.substr(0, 64) : "";
  }

  void expect_no_task(const StarterRun& run) {
    // "0" means the failing helper check came before any task number was taken; each run is a
    // fresh process, so its counter starts at 0.
    EXPECT_EQ(run.counter, "0");
    EXPECT_TRUE(run.events.empty());
    const auto meta_root = data_.path() / "app.tesmar.desktop" / "download-meta";
    EXPECT_TRUE(!fs::exists(meta_root) || fs::is_empty(meta_root));
    // The output folder is created even though no task starts.
    EXPECT_TRUE(fs::is_directory(out_dir_)) << "the output folder stays created";
  }

  testing::TempDir temp_;
  fs::path app_dir_ = temp_.path() / "app";
  fs::path out_dir_ = temp_.path() / "out";
  testing::TempDir data_;
};

TEST_F(StagedHelperTest, MissingYtdlpIsReportedAndNoTaskStarts) {
  stage({"yt-dlp"});
  // The start fails at the helper check, so the URL is never fetched.
  const auto run = run_starter("https://127.0.0.1:9/v");
  EXPECT_EQ(run.answer,
            "error sidecar yt-dlp 校验失败: no usable binary: updated candidate was not provided; "
            "bundled candidate '" +
                helper("yt-dlp").string() + "': file is missing");
  expect_no_task(run);
}

TEST_F(StagedHelperTest, AlteredYtdlpIsReportedAndNoTaskStarts) {
  stage({});
  // The staged copy still matches, so its digest is the one the check expects.
  const std::string expected_digest = sha256_of(helper("yt-dlp"));
  // Appending text changes the file's digest.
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
  // This fixture has no site of its own, so the test builds one.
  testing::LocalMediaSite site(*ffmpeg);
  ASSERT_EQ(site.error(), "");
  const std::string page = site.add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip);
  stage({"ffmpeg", "node"});

  const auto run = run_starter(page);
  EXPECT_THAT(run.answer, StartsWith("ok dl-"));
  // Exactly one task number was taken in the starter process.
  EXPECT_EQ(run.counter, "1");
  ASSERT_FALSE(run.args.empty());
  // With ffmpeg and node left out, their options are dropped while the format selector stays.
  EXPECT_THAT(run.args, Not(Contains("--ffmpeg-location")));
  EXPECT_THAT(run.args, Not(Contains("--js-runtimes")));
  EXPECT_THAT(run.args, Contains("bv*+ba/b"));
  EXPECT_EQ(run.args.back(), page);
  ASSERT_FALSE(run.events.empty());
  // The starter cancels the task once it has read the arguments, so the last event is the
  // cancellation.
  EXPECT_EQ(run.events.back()["state"], "cancelled");
}

// The user's site folder of the interpreter that runs yt-dlp, for the home folder `home`.
fs::path user_site_folder(const fs::path& home) {
  platform::ProcessCommand command;
  command.program = TESMAR_YTDLP_INTERPRETER;
  // Run with HOME set to `home`, Python prints its user site-packages folder with no trailing
  // newline.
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
  // The user site folder lies below `home`, which is also passed to the starter as HOME.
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
    // Streaming an fs::path writes it quoted, which gives a Python string literal. When run, each
    // file creates an empty file named after its index in `planted`.
    std::ofstream(planted[i].second) << "open(" << (marks / std::to_string(i)) << ", 'w').close()\n";
  }

  // The starter runs with HOME and PYTHONPATH pointing at the planted folders.
  const auto run = run_starter(page, {{"HOME", home.string()}, {"PYTHONPATH", python_path.string()}});
  EXPECT_THAT(run.answer, StartsWith("ok dl-"));
  // Arguments were captured, so yt-dlp had started and reached its first progress line, which is
  // enough time for any planted code to have run.
  ASSERT_FALSE(run.args.empty()) << "yt-dlp ran until its first progress line";
  std::vector<std::string> ran;
  for (const auto& mark : fs::directory_iterator(marks)) {
    // Each mark's name is an index into `planted`, which turns it back into a description for the
    // failure message.
    ran.push_back(planted[std::stoul(mark.path().filename().string())].first);
  }
  EXPECT_THAT(ran, IsEmpty());
}

}  // namespace
}  // namespace tesmar::downloader
