// Faults on the real paths, with the real helpers and real files: full disks, a history database
// that cannot be used, output folders that go away, helpers that vanish, die or flood. Each task
// ends with exactly one final state, its metadata folder goes, and what was stored before stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "binaries/sidecar.h"
#include "downloader/download_job.h"
#include "downloader/download_task.h"
#include "downloader/task_meta_dir.h"
#include "downloader/ytdlp_args.h"
#include "history/history_store.h"
#include "integration/downloader/child_command_lines.h"
#include "integration/downloader/local_media_site.h"
#include "integration/downloader/task_event_log.h"
#include "integration/media/media_fixtures.h"
#include "media/compress_job.h"
#include "media/compress_options.h"
#include "media/compress_task.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/file_modes_for_root.h"
#include "support/private_mounts.h"
#include "support/scoped_test_env.h"
#include "support/staging_folders.h"
#include "support/test_child.h"
#include "tasks/task_folders.h"
#include "tasks/task_registry.h"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using testing::first_of_type;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::types_without_progress;

// Gives the first error event's hint, or an empty string when there is none, so a missing error
// shows up as a failed substring match.
std::string hint_of(const std::vector<json>& events) {
  const json* error = first_of_type(events, "error");
  return error != nullptr ? (*error)["hint"].get<std::string>() : std::string();
}

// Writes beyond this many bytes fail for this process and the helpers it starts (EFBIG), as on a
// disk that is full; the fallback where no tmpfs can be mounted.
class ScopedFileSizeLimit {
 public:
  // Saves the current limits, then lowers only the soft limit and keeps the hard one, so the
  // destructor can raise it back without privileges.
  explicit ScopedFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_limit_);
    // A disposition of ignore survives exec, which is why the helpers the tasks start also get
    // EFBIG instead of being killed.
    old_handler_ = signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    const rlimit limit{bytes, old_limit_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is restored before the handler, so no write can cross the lower limit while SIGXFSZ
  // is back at its default action.
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_limit_);
    signal(SIGXFSZ, old_handler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit old_limit_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// Fills a file system until it has no room left.
void fill_up(const fs::path& folder) {
  // Each 4 KiB block is flushed, so the first block the file system cannot take fails the stream
  // and ends the loop. Without the flush, writes could sit in the buffer and never meet the full
  // disk.
  std::ofstream filler(folder / "filler", std::ios::binary);
  const std::string block(4096, 'f');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
}

// Another program holding the database locked until it is dropped.
class LockingProgram {
 public:
  // Starts a Python child that opens the database in autocommit mode, begins an exclusive
  // transaction, prints a line and sleeps. The constructor reads until that line arrives, so it
  // returns only once the lock is held.
  explicit LockingProgram(const fs::path& database) {
    platform::ProcessCommand command;
    command.program = "/usr/bin/python3";
    command.args = {"-c",
                    "import sqlite3, sys, time\n"
                    "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                    "c.execute('BEGIN EXCLUSIVE')\n"
                    "print('locked', flush=True)\n"
                    "time.sleep(60)\n",
                    database.string()};
    command.pipe_stdout = true;
    auto child = platform::spawn_process(command);
    // If the child cannot be started, locked_ stays false, and the caller's check on locked()
    // reports it.
    if (!child) return;
    child_ = std::move(*child);
    // Kept open while it runs: a closed pipe would end the program, and its lock with it.
    output_ = child_->take_stdout();
    std::string said;
    char buffer[16];
    // Reads in small chunks until a newline, end of stream or a read error. A child that dies
    // early gives end of stream.
    while (output_ && said.find('\n') == std::string::npos) {
      const auto got = output_->read(buffer, sizeof buffer);
      if (!got || *got == 0) break;
      said.append(buffer, *got);
    }
    // Only this exact line marks success; any other output leaves locked_ false.
    locked_ = said == "locked\n";
  }
  ~LockingProgram() {
    // Terminating and reaping the child drops its lock. Results are ignored because the child may
    // already have ended after its sleep.
    if (!child_) return;
    (void)child_->terminate();
    (void)child_->wait();
  }
  LockingProgram(const LockingProgram&) = delete;
  LockingProgram& operator=(const LockingProgram&) = delete;
  bool locked() const { return locked_; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::optional<platform::PipeReader> output_;
  bool locked_ = false;
};

// This process's child whose arguments hold `argument`; 0 when there is none.
int child_with_argument(const std::string& argument) {
  // Walks the process list for children of this test process, skipping zombies, and returns the
  // first whose arguments include `argument` as one whole element. The tests use it to find the
  // yt-dlp or ffmpeg a task started, for example by its page URL, so they can kill it.
  const std::string parent = std::to_string(getpid());
  for (const auto& process : testing::running_processes()) {
    if (process.parent != parent || process.state == "Z") continue;
    if (std::find(process.args.begin(), process.args.end(), argument) != process.args.end()) return process.pid;
  }
  return 0;
}

// Each test gets its own data and cache folders through XDG_DATA_HOME and XDG_CACHE_HOME, an
// output folder, a fresh HeadlessApp and a media site built on demand. data_ and xdg_ are held by
// pointer so a test can replace them between cases.
class Faults : public ::testing::Test {
 protected:
  // Private mounts are entered once for the suite, before any test asks PrivateMounts for a tmpfs
  // or a read-only mount.
  static void SetUpTestSuite() { testing::PrivateMounts::enter(); }

  // The site is built on first use only, because making its media runs ffmpeg. A construction
  // error is recorded once and the site is still returned.
  testing::LocalMediaSite& site() {
    if (!site_) {
      site_ = std::make_unique<testing::LocalMediaSite>(testing::ffmpeg_program());
      EXPECT_EQ(site_->error(), "");
    }
    return *site_;
  }

  std::string clip_page() { return site().add_page("clip.html", "Clip", testing::LocalMediaSite::kClip); }
  // Both pages use the site's thumbnail. slow_page points at slow/clip.mp4, so its download lasts
  // long enough for a test to act while it runs.
  std::string slow_page() { return site().add_page("slow.html", "Slow", testing::LocalMediaSite::kSlowClip); }

  // Starts a download through the app's own entry point. It returns the task id, or an empty
  // string after recording a test failure.
  std::string start(const std::string& url, const fs::path& out_dir) {
    requests::DownloadRequest request;
    request.url = url;
    request.out_dir = out_dir.string();
    auto id = downloader::start_download(app_, request);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }

  // Both paths follow data_, so they move when a test replaces the data folder.
  fs::path db_path() const { return data_->path() / "app.tesmar.desktop" / "download-history.sqlite3"; }
  fs::path meta_root() const { return data_->path() / "app.tesmar.desktop" / "download-meta"; }

  // Two downloads stored before the fault.
  void store_earlier_downloads() {
    // The tests expect these two rows to be listed as dl-1-2 first, then dl-1-1.
    for (const char* id : {"dl-1-1", "dl-1-2"}) {
      history::HistoryEntry entry{id, "earlier", "https://example.test/v", "", "", 1, 2, "/downloads/v.mp4"};
      // ASSERT_TRUE only returns from this helper; the calling test goes on.
      ASSERT_TRUE(history::save_history_entry(db_path(), entry));
    }
  }

  // A listing error counts as a test failure and gives an empty list.
  std::vector<std::string> stored_ids() {
    auto entries = history::list_history_entries(db_path());
    EXPECT_TRUE(entries) << entries.error();
    std::vector<std::string> ids;
    if (entries) {
      for (const auto& entry : *entries) ids.push_back(entry.id);
    }
    return ids;
  }

  std::vector<std::string> history_errors() const {
    std::vector<std::string> texts;
    for (const auto& event : app_->events_named("download-history-error")) {
      // Each payload is a JSON string, and decoding it gives the message text the page receives.
      texts.push_back(json::parse(event.payload_json).get<std::string>());
    }
    return texts;
  }

  bool meta_dirs_gone() const {
    // Polls every 10 ms for up to 10 s, so a removal that finishes shortly after the final event
    // still passes. A missing or empty meta root counts as gone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(meta_root()) && !fs::is_empty(meta_root())) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // A download's context as start_download makes it, with new metadata and staging folders.
  downloader::DownloadTaskContext new_download_context() {
    // The output folder is created when it is missing, and the staging folder is made inside it,
    // as the download's own start would do.
    auto meta_dir = downloader::create_task_meta_dir();
    EXPECT_TRUE(meta_dir) << meta_dir.error();
    fs::create_directories(out_dir_);
    auto staging_dir = tasks::create_staging_dir(out_dir_);
    EXPECT_TRUE(staging_dir) << staging_dir.error();
    // Designated initializers have to follow DownloadTaskContext's member order.
    return downloader::DownloadTaskContext{.output_dir = out_dir_.string(),
                                           .meta_dir = std::move(meta_dir).value(),
                                           .url = "https://example.test/v",
                                           .started_at = std::chrono::system_clock::now(),
                                           .staging = tasks::TaskStaging(std::move(staging_dir).value()),
                                           .leftovers = {}};
  }

  // One final state, the folder gone, and the registry still answers.
  void expect_one_ending(const std::vector<json>& events, const std::string& state) {
    int finals = 0;
    // Final states are counted over all events, so a second final state is caught. Then the last
    // event must carry the expected state.
    for (const auto& event : events) finals += testing::is_final_state(event) ? 1 : 0;
    EXPECT_EQ(finals, 1) << json(events).dump();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().value("state", ""), state) << json(events).dump();
    EXPECT_TRUE(meta_dirs_gone());
    // Cancelling dl-0-0 has to come back as a failure; the call returning at all shows the
    // registry is usable after the fault.
    const auto answer = tasks::cancel_running_task("dl-0-0");
    EXPECT_FALSE(answer);
  }

  // Members are built in declaration order and destroyed in reverse. Each folder therefore exists
  // before its variable points at it, and each variable is put back before its folder goes.
  std::unique_ptr<testing::TempDir> data_ = std::make_unique<testing::TempDir>();
  std::unique_ptr<testing::ScopedEnv> xdg_ =
      std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", data_->path().string());
  testing::TempDir cache_;
  testing::ScopedEnv xdg_cache_{"XDG_CACHE_HOME", cache_.path().string()};
  testing::TempDir out_root_;
  fs::path out_dir_ = out_root_.path() / "out";
  std::unique_ptr<testing::LocalMediaSite> site_;
  // The app receives the task events. Replacing it gives a case an empty event record.
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

TEST_F(Faults, DiskFullWhileYtdlpWritesFailsTheDownloadWithItsReasonAndKeepsTheHistory) {
  store_earlier_downloads();
  const std::string page = clip_page();
  fs::create_directories(out_dir_);
  std::unique_ptr<ScopedFileSizeLimit> limit;
  // A 64 KiB tmpfs over the output folder leaves yt-dlp too little room for the clip.
  const auto full_disk = testing::PrivateMounts::tmpfs(out_dir_, std::size_t{64} * 1024);
  // Without mount support, every file this process and its children write is capped at 64 KiB
  // instead. That cap gives EFBIG, hence the second accepted message.
  if (!full_disk) {
    std::cout << "no tmpfs (" << testing::PrivateMounts::reason() << "): writes are limited instead\n";
    limit = std::make_unique<ScopedFileSizeLimit>(64 * 1024);
  }

  const auto events = testing::wait_for_final_state(*app_, start(page, out_dir_));
  // The limit is lifted before the history is read back from this process.
  limit.reset();
  EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "error", "state failed"));
  EXPECT_EQ((*first_of_type(events, "error"))["code"], "sidecar-exit-1");
  const std::string hint = hint_of(events);
  EXPECT_THAT(hint, HasSubstr("ERROR: "));
  EXPECT_TRUE(hint.find("No space left on device") != std::string::npos ||
              hint.find("File too large") != std::string::npos)
      << hint;
  expect_one_ending(events, "failed");
  // The two rows stored before the fault must still be there, in their usual order.
  EXPECT_THAT(stored_ids(), ElementsAre("dl-1-2", "dl-1-1"));
  EXPECT_TRUE(history_errors().empty());
}

TEST_F(Faults, DiskFullWhileTheHistoryIsSavedReportsItAndKeepsTheEarlierRows) {
  std::unique_ptr<ScopedFileSizeLimit> limit;
  // The tmpfs is mounted over the data folder, so the earlier rows are stored after mounting.
  // fill_up then takes whatever room is left of the 256 KiB.
  const auto full_disk = testing::PrivateMounts::tmpfs(data_->path(), std::size_t{256} * 1024);
  if (full_disk) {
    store_earlier_downloads();
    fill_up(data_->path());
  } else {
    std::cout << "no tmpfs (" << testing::PrivateMounts::reason() << "): writes are limited instead\n";
    store_earlier_downloads();
    // Fallback: files are capped at the database's present size, so any growth of it fails with
    // EFBIG.
    limit = std::make_unique<ScopedFileSizeLimit>(fs::file_size(db_path()));
  }
  // The 300 KiB data URL is larger than the whole 256 KiB tmpfs, so the row cannot fit even if the
  // filler left some room.
  const json metadata = {{"title", "新的"},
                         {"webpageUrl", "https://example.test/new"},
                         {"thumbnailPath", "/t/new.jpg"},
                         {"thumbnailDataUrl", "data:image/jpeg;base64," + std::string(std::size_t{300} * 1024, 'A')},
                         {"startedAt", 10},
                         {"finishedAt", 20}};
  history::record_download_history(app_, "dl-1-3", metadata, out_dir_ / "new.mp4");
  limit.reset();

  const auto errors = history_errors();
  ASSERT_EQ(errors.size(), 1u);
  // The save may fail at the insert or only at the commit, so either prefix is accepted. SQLite
  // reports a full disk as "database or disk is full", and an EFBIG write can come back as "disk
  // I/O error".
  EXPECT_TRUE(errors[0].starts_with("下载历史写入失败: ") || errors[0].starts_with("下载历史提交失败: ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with("database or disk is full") || errors[0].ends_with("disk I/O error")) << errors[0];
  std::error_code ignored;
  // Frees the tmpfs before listing. The error code is ignored because the fallback path never
  // wrote a filler.
  fs::remove(data_->path() / "filler", ignored);
  EXPECT_THAT(stored_ids(), ElementsAre("dl-1-2", "dl-1-1"));
}

// A history that cannot be written never costs the download: it is reported and the file stays.
TEST_F(Faults, AnUnusableHistoryDatabaseIsReportedAndTheDownloadStillSucceeds) {
  const std::string page = clip_page();
  struct Case {
    const char* name;
    // Breaks the database after the earlier rows are stored; gives what holds the fault (if any).
    std::function<std::shared_ptr<void>(const fs::path& database)> fault;
    std::string history_error;  // the prefix the page receives on "download-history-error"
    std::string listing;        // the listing's error, or "" when it still lists the earlier rows
  };
  const std::vector<Case> cases = {
      {"locked by another program past the busy timeout",
       [](const fs::path& database) -> std::shared_ptr<void> {
         auto holder = std::make_shared<LockingProgram>(database);
         // The lock has to be held before the download starts, or this case tests nothing.
         EXPECT_TRUE(holder->locked());
         return holder;
       },
       "下载历史数据库初始化失败: database is locked", "下载历史数据库初始化失败: database is locked"},
      {"read-only",
       [](const fs::path& database) -> std::shared_ptr<void> {
         // A read-only bind mount stops root as well. Without one, removing the owner's write bit
         // is the fallback, which relies on the FileModesBindRoot the loop sets up.
         if (auto mounted = testing::PrivateMounts::read_only(database)) return mounted;
         fs::permissions(database, fs::perms::owner_write, fs::perm_options::remove);
         return nullptr;
       },
       "下载历史写入失败: attempt to write a readonly database", ""},
      {"replaced by a file that is no database",
       [](const fs::path& database) -> std::shared_ptr<void> {
         fs::remove(database);
         std::ofstream(database) << "notes, not a database\n";
         return nullptr;
       },
       "下载历史数据库初始化失败: file is not a database", "下载历史数据库初始化失败: file is not a database"},
      {"replaced by a folder",
       [](const fs::path& database) -> std::shared_ptr<void> {
         fs::remove(database);
         fs::create_directories(database / "inside");
         return nullptr;
       },
       "无法打开下载历史数据库: unable to open database file", "无法打开下载历史数据库: unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a read-only mount the database's mode must hold for root too.
    std::optional<testing::FileModesBindRoot> as_a_user;
    if (std::string(c.name) == "read-only" && !testing::PrivateMounts::available()) as_a_user.emplace();
    xdg_.reset();  // puts the variable back first, so that the new one is the one that stays
    // A new data folder, variable and app per case keep rows, faults and recorded events from
    // leaking between cases.
    data_ = std::make_unique<testing::TempDir>();
    xdg_ = std::make_unique<testing::ScopedEnv>("XDG_DATA_HOME", data_->path().string());
    app_ = std::make_shared<shell::HeadlessApp>();
    store_earlier_downloads();
    // fault keeps the locking program or the mount alive until the iteration ends.
    // shared_ptr<void> still runs the right destructor for whatever it holds.
    const auto fault = c.fault(db_path());

    // Each case downloads into its own folder named after it, so an earlier case's file cannot
    // satisfy the check on done's path.
    const auto events = testing::wait_for_final_state(*app_, start(page, out_root_.path() / c.name));
    EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "probe", "done", "state succeeded"));
    const json* done = first_of_type(events, "done");
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(fs::is_regular_file((*done)["path"].get<std::string>()));
    // Exactly one history error per case, matched whole: the prefix followed by SQLite's message.
    EXPECT_THAT(history_errors(), ElementsAre(c.history_error));
    expect_one_ending(events, "succeeded");

    auto listing = history::list_history_entries(db_path());
    // In the read-only case the database still opens for reading and lists the two earlier rows.
    // In the others, listing fails with the same message the save reported.
    if (c.listing.empty()) {
      ASSERT_TRUE(listing) << listing.error();
      ASSERT_EQ(listing->size(), 2u);
      EXPECT_EQ(listing->front().id, "dl-1-2");
    } else {
      ASSERT_FALSE(listing);
      EXPECT_EQ(listing.error(), c.listing);
    }
    // The save attempt must neither overwrite nor repair the foreign file.
    if (std::string(c.name) == "replaced by a file that is no database") {
      EXPECT_EQ(testing::proc_text(db_path()), "notes, not a database\n") << "the file is left as it was";
    }
  }
}

TEST_F(Faults, OutputFolderRemovedDuringADownloadEndsItOnce) {
  const std::string page = slow_page();
  // Removing the folder only after the first progress event makes sure the fault lands while
  // yt-dlp is writing.
  const std::string id = start(page, out_dir_);
  ASSERT_TRUE(testing::wait_for_progress(*app_, id));
  fs::remove_all(out_dir_);

  const auto events = testing::wait_for_final_state(*app_, id);
  expect_one_ending(events, "failed");
  EXPECT_THAT(hint_of(events), HasSubstr("ERROR: ")) << "yt-dlp's own words";
}

TEST_F(Faults, OutputFolderMadeReadOnlyDuringADownloadEndsItOnce) {
  const std::string page = slow_page();
  // The task holds the folder open, so a read-only mount put over its path now would not reach
  // it: its mode does, and must hold for root too.
  const testing::FileModesBindRoot as_a_user;
  const std::string id = start(page, out_dir_);
  ASSERT_TRUE(testing::wait_for_progress(*app_, id));
  // Only the owner's write bit is removed. Depending on how yt-dlp meets it, either a read-only
  // file system or a permission error is accepted in the hint.
  fs::permissions(out_dir_, fs::perms::owner_write, fs::perm_options::remove);

  const auto events = testing::wait_for_final_state(*app_, id);
  expect_one_ending(events, "failed");
  const std::string hint = hint_of(events);
  EXPECT_TRUE(hint.find("Read-only file system") != std::string::npos ||
              hint.find("Permission denied") != std::string::npos)
      << hint;
}

TEST_F(Faults, YtdlpKilledMidRunFailsWithTheSignalsExitCode) {
  const std::string page = slow_page();
  const std::string id = start(page, out_dir_);
  ASSERT_TRUE(testing::wait_for_progress(*app_, id));
  // yt-dlp is found by the page URL, which it receives as one argument.
  const int ytdlp = child_with_argument(page);
  ASSERT_NE(ytdlp, 0);
  ASSERT_EQ(kill(ytdlp, SIGKILL), 0);

  const auto events = testing::wait_for_final_state(*app_, id);
  // 137 is 128 plus 9, the usual exit status for a process ended by SIGKILL.
  EXPECT_EQ((*first_of_type(events, "error"))["code"], "sidecar-exit-137");
  expect_one_ending(events, "failed");
  // A killed download stores no history row, and this data folder started empty.
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(Faults, FfmpegKilledMidRunFailsTheCompressionWithTheSignalsExitCode) {
  testing::MediaFixtures media;
  const fs::path input = media.long_clip_silent();
  // The expected output name below follows from these request values. While the encode runs, the
  // staging folder must hold a partial file of that name.
  requests::CompressRequest request{input.string(), out_root_.path().string(), "av1", "high", 0, "original", "mkv"};
  const auto id = media::start_compress(app_, request);
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(testing::wait_for_progress(*app_, *id));
  const fs::path output = out_root_.path() / "long-tesmar-av1-480p.mkv";
  const auto staging = testing::staging_folders_in(out_root_.path());
  ASSERT_EQ(staging.size(), 1u) << "FFmpeg writes in a folder of the task's own";
  const fs::path partial = staging.front() / output.filename();
  // The argument is the bare file name after "file:", which shows FFmpeg writes relative to its
  // working folder, the staging folder.
  const int ffmpeg = child_with_argument("file:" + output.filename().string());
  ASSERT_NE(ffmpeg, 0);
  ASSERT_TRUE(fs::is_regular_file(partial));
  ASSERT_EQ(kill(ffmpeg, SIGKILL), 0);

  const auto events = testing::wait_for_final_state(*app_, *id);
  EXPECT_EQ((*first_of_type(events, "error"))["code"], "sidecar-exit-137");
  expect_one_ending(events, "failed");
  EXPECT_FALSE(fs::exists(output)) << "no file of the output's name holds half an encode";
  EXPECT_FALSE(fs::exists(staging.front())) << "the half encode is gone when the failure is reported";
}

// What start_download does between the lookup and the start, with the checked file then gone or
// replaced before it is started.
class HelperSwappedAfterLookup : public Faults {
 protected:
  // Copies yt-dlp into the output root and builds the command by hand, so `swap` can change the
  // file after the command is ready and before spawning.
  Status start_swapped(const std::function<void(const fs::path&)>& swap, std::string& id) {
    auto ytdlp = binaries::resolve_sidecar(binaries::BinaryKind::YtDlp);
    EXPECT_TRUE(ytdlp) << ytdlp.error();
    const fs::path program = out_root_.path() / "yt-dlp";
    fs::copy_file(*ytdlp, program);
    auto context = new_download_context();
    downloader::YtdlpOptions options;
    options.meta_dir = context.meta_dir.place();
    platform::ProcessCommand command;
    command.program = program;
    command.args = downloader::build_ytdlp_args(options);
    // The "--" keeps the URL from being read as an option.
    command.args.insert(command.args.end(), {"--", clip_page()});
    // The working folder is passed as an open folder descriptor rather than a path.
    command.working_folder = context.staging.work_folder().folder().descriptor();
    swap(program);
    // The id is taken after the swap. A spawn that fails must emit no task event for it.
    id = tasks::next_task_id("dl");
    return downloader::spawn_download_sidecar(app_, id, std::move(command), std::move(context));
  }
};

TEST_F(HelperSwappedAfterLookup, AHelperDeletedOrReplacedByNoProgramFailsTheStartAndLeavesNothing) {
  fs::create_directories(out_dir_);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> swap;
    std::string error;
  } cases[] = {
      {"deleted", [](const fs::path& program) { fs::remove(program); },
       "failed to spawn sidecar: No such file or directory (os error 2)"},
      {"replaced by text",
       [](const fs::path& program) {
         fs::remove(program);
         std::ofstream(program) << "not a program\n";
         // owner_all makes the text file executable, so exec itself is attempted and fails with
         // error 8, as the expected message shows.
         fs::permissions(program, fs::perms::owner_all);
       },
       "failed to spawn sidecar: Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    const Status started = start_swapped(c.swap, id);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    EXPECT_TRUE(app_->events_named("task-event").empty());
    EXPECT_TRUE(meta_dirs_gone());
    // copy_file fails when its target exists, so the copy is removed before the next case.
    fs::remove(out_root_.path() / "yt-dlp");
  }
}

TEST_F(HelperSwappedAfterLookup, AHelperReplacedByAnotherProgramRunsAndEndsOnce) {
  std::string id;
  const Status started = start_swapped(
      [](const fs::path& program) {
        fs::remove(program);
        // A shell script that exits 0 without writing anything: the start succeeds and the task
        // fails later for lack of output.
        std::ofstream(program) << "#!/bin/sh\necho 'not the downloader'\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
      },
      id);
  ASSERT_TRUE(started) << started.error();
  const auto events = testing::wait_for_final_state(*app_, id);
  EXPECT_EQ((*first_of_type(events, "error"))["code"], "output-missing");
  expect_one_ending(events, "failed");
}

// A helper that writes 32 MiB without a line end: one line for the waiter, no progress.
TEST_F(Faults, AHelperFloodingItsOutputWithoutLineEndsEndsOnce) {
  // The same arguments drive both tasks, so the download's and the compression's output readers
  // each meet the 32 MiB flood from the test child.
  const std::vector<std::string> flood = {"flood", std::to_string(32 * 1024 * 1024), "errln", "done", "exit", "0"};
  platform::ProcessCommand download;
  download.program = testing::test_child_path();
  download.args = flood;
  const std::string download_id = tasks::next_task_id("dl");
  ASSERT_TRUE(downloader::spawn_download_sidecar(app_, download_id, download, new_download_context()));
  platform::ProcessCommand compress = download;
  const std::string compress_id = tasks::next_task_id("cz");
  auto staging_dir = tasks::create_staging_dir(out_dir_);
  ASSERT_TRUE(staging_dir) << staging_dir.error();
  // output_path names a file the child never writes, so the compression also ends without its
  // output.
  ASSERT_TRUE(media::spawn_compress_sidecar(
      app_, compress_id, compress,
      media::CompressTaskContext{.duration_seconds = 10.0,
                                 .output_path = (out_dir_ / "none.mkv").string(),
                                 .staging = tasks::TaskStaging(std::move(staging_dir).value()),
                                 .leftovers = {}}));

  // Both tasks run at the same time and are waited for one after the other. Each must end failed
  // with output-missing, even though the child exits 0.
  for (const std::string& id : {download_id, compress_id}) {
    const auto events = testing::wait_for_final_state(*app_, id);
    EXPECT_THAT(types_without_progress(events), ElementsAre("state running", "error", "state failed"));
    EXPECT_EQ((*first_of_type(events, "error"))["code"], "output-missing");
    expect_one_ending(events, "failed");
  }
}

}  // namespace
}  // namespace tesmar
