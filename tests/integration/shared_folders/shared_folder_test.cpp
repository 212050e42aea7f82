// Output folders that another local user can write to, as shared and group folders and drives
// without Unix modes are: what that user plants there is never written through, never taken for
// the user's own download and never removed as if it were a task's. The other user is "nobody"; the
// user is root held to file modes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binaries/sidecar.h"
#include "downloader/download_job.h"
#include "integration/downloader/local_media_site.h"
#include "integration/downloader/task_event_log.h"
#include "integration/media/media_fixtures.h"
#include "media/compress_job.h"
#include "media/probe.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/access_acl.h"
#include "support/file_modes_for_root.h"
#include "support/hold_point.h"
#include "support/look_alike_folder.h"
#include "support/other_user.h"
#include "support/private_mounts.h"
#include "support/scoped_test_env.h"
#include "support/staging_folders.h"
#include "support/test_child.h"
#include "tasks/leftover_record.h"
#include "tasks/task_folders.h"
#include "tasks/task_registry.h"

namespace tesmar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::kOtherUser;
constexpr gid_t kShareGroup = 100;  // users: the group of a share the user and the other user are in

// What the other user runs to swap two entries of a folder they may write to.
constexpr const char* kExchange =
    R"(exec /usr/bin/python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
if libc.renameat2(-100, os.fsencode(sys.argv[1]), -100, os.fsencode(sys.argv[2]), 2) != 0:
    sys.exit("exchange: " + os.strerror(ctypes.get_errno()))' "$1" "$2")";

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uid_t owner_of(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

class SharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "another local user can only be played by root";
    // Others may pass through to the shared folders, not read the rest.
    fs::permissions(root_.path(), fs::perms(0711));
    fs::create_directories(private_);
    std::ofstream(secret_) << "the user's secret";
    fs::permissions(secret_, fs::perms(0600));
  }

  // A folder everybody may write to: 0777 as group and shared folders often are, or 1777 with the
  // sticky bit, where each may remove and rename only their own entries.
  fs::path shared_folder(const std::string& name, fs::perms mode) {
    const fs::path folder = root_.path() / name;
    fs::create_directory(folder);
    fs::permissions(folder, mode);
    return folder;
  }

  // Runs a shell script as the other user, with the arguments as $1, $2, ..., in the given group
  // besides their own when there is one.
  void as_other_user(const std::string& script, const std::vector<std::string>& args,
                     std::optional<gid_t> group = std::nullopt) {
    const auto ran = testing::run_as_other_user(script, args, group);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
  }

  static void SetUpTestSuite() { testing::PrivateMounts::enter(); }

  void swap_staging_folders_in(const fs::path& base);

  testing::TempDir root_;
  fs::path private_ = root_.path() / "private";
  fs::path secret_ = private_ / "secret.txt";
  testing::TempDir data_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  testing::TempDir cache_;
  testing::ScopedEnv xdg_cache_{"XDG_CACHE_HOME", cache_.path().string()};
  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

// The other user planted links at every name a compression could be foreseen to write: the hidden
// names of earlier versions and the output's own. The encode happens where they cannot reach, and
// the finished file replaces the link at the output's name instead of going through it.
TEST_F(SharedFolders, ACompressionNeverWritesThroughWhatAnotherUserPlanted) {
  testing::MediaFixtures media;
  const fs::path input = media.tiny_clip_silent();
  const fs::path shared = shared_folder("shared", fs::perms(0777));
  const fs::path output = shared / "tiny-tesmar-av1-90p.mp4";
  const std::string pid = std::to_string(platform::current_process_id());
  std::vector<std::string> planted = {output.string()};
  for (std::uint64_t n = 1; n <= 4; ++n) {
    planted.push_back(
        (shared / (".tesmar-cz-" + pid + "-" + std::to_string(tasks::task_counter.load() + n) + ".partial.mp4"))
            .string());
  }
  for (const auto& link : planted) as_other_user(R"(ln -s "$1" "$2")", {secret_.string(), link});

  const testing::FileModesBindRoot held_to_modes;
  requests::CompressRequest request{input.string(), shared.string(), "av1", "low", 0, "original", "mp4"};
  const auto id = media::start_compress(app_, request);
  ASSERT_TRUE(id) << id.error();
  const auto events = testing::wait_for_final_state(*app_, *id, std::chrono::seconds(120));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("state", ""), "succeeded") << json(events).dump();

  EXPECT_EQ(content_of(secret_), "the user's secret");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output))) << "the link at the output's name was replaced";
  EXPECT_EQ(owner_of(output), ::geteuid());
  const auto info = media::run_ffprobe(testing::ffprobe_program(), output.string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "av1");
  for (std::size_t i = 1; i < planted.size(); ++i) EXPECT_TRUE(fs::is_symlink(planted[i])) << planted[i];
  EXPECT_TRUE(testing::staging_folders_in(shared).empty());
}

// In a sticky shared folder the other user put a file of the very bytes of the download at its
// name, writable by all: it is not taken for the user's download, which gets the next free name.
TEST_F(SharedFolders, AnotherUsersFileWithTheDownloadsBytesIsNotTakenForTheDownload) {
  auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
  ASSERT_TRUE(ffmpeg) << ffmpeg.error();
  testing::LocalMediaSite site(*ffmpeg);
  ASSERT_EQ(site.error(), "");
  const std::string page = site.add_page("same.html", "Same", testing::LocalMediaSite::kClip);
  const auto download = [&](const fs::path& folder) {
    requests::DownloadRequest request;
    request.url = page;
    request.out_dir = folder.string();
    const auto id = downloader::start_download(app_, request);
    EXPECT_TRUE(id) << id.error();
    const auto events = testing::wait_for_final_state(*app_, id ? *id : "", std::chrono::seconds(120));
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(events.empty() ? "" : events.back().value("state", ""), "succeeded") << json(events).dump();
    for (const auto& event : events) {
      if (event.value("type", "") == "done") return fs::path(event["path"].get<std::string>());
    }
    return fs::path();
  };
  const fs::path first = download(private_);
  ASSERT_TRUE(fs::is_regular_file(first));
  fs::permissions(first, fs::perms(0644));
  const fs::path shared = shared_folder("sticky", fs::perms(01777));
  as_other_user(R"(cat "$1" > "$2" && chmod 666 "$2")", {first.string(), (shared / "Same.mp4").string()});
  const std::string planted = content_of(shared / "Same.mp4");
  ASSERT_EQ(planted, content_of(first));

  const testing::FileModesBindRoot held_to_modes;
  EXPECT_EQ(download(shared), shared / "Same (2).mp4");
  EXPECT_EQ(content_of(shared / "Same (2).mp4"), planted);
  EXPECT_EQ(owner_of(shared / "Same (2).mp4"), ::geteuid());
  EXPECT_EQ(owner_of(shared / "Same.mp4"), kOtherUser);
  EXPECT_EQ(content_of(shared / "Same.mp4"), planted);
}

// After a killed run, the start removes only the task's own folder: a folder of another user's,
// one that user put where the task's was or one a record names that was theirs from the start,
// stays with what it holds, though anybody may write to it.
TEST_F(SharedFolders, AnotherUsersFolderAtARecordedPlaceStays) {
  for (const bool theirs_from_the_start : {false, true}) {
    SCOPED_TRACE(theirs_from_the_start ? "theirs from the start" : "put where the task's was");
    const fs::path shared = shared_folder("shared", fs::perms(0777));
    const fs::path place = shared / ".tesmar-0123456789abcdef";
    const auto make_theirs = [&] {
      as_other_user(R"(mkdir -m 777 "$1" && echo theirs > "$1/theirs.txt")", {place.string()});
    };
    if (theirs_from_the_start) {
      make_theirs();
    } else {
      fs::create_directory(place);
    }
    const auto recorded = platform::folder_identity(place);
    ASSERT_TRUE(recorded);
    const fs::path record = data_.path() / "app.tesmar.desktop" / tasks::kTaskRecordsFolder / "dl-9-1.jsonl";
    {
      platform::ProcessCommand command;
      command.program = testing::test_child_path();
      command.args = {"sleep", "60000"};
      auto maker = platform::spawn_process(command);
      ASSERT_TRUE(maker) << maker.error();
      tasks::LeftoverRecord leftovers("dl-9-1", platform::running_process_stamp(maker->id()));
      leftovers.add_folder(place, *recorded);
      fs::copy_file(record, data_.path() / "kept");
      (void)maker->terminate();
      (void)maker->wait();
    }
    fs::rename(data_.path() / "kept", record);
    if (!theirs_from_the_start) {
      fs::remove(place);
      make_theirs();
    }

    {
      const testing::FileModesBindRoot held_to_modes;
      tasks::remove_leftovers_of_ended_runs(data_.path() / "app.tesmar.desktop");
    }
    EXPECT_EQ(content_of(place / "theirs.txt"), "theirs\n");
    EXPECT_EQ(owner_of(place), kOtherUser);
    EXPECT_FALSE(fs::exists(record));
    fs::remove_all(shared);
  }
}

// The other user may rename entries of the output folder (a folder anybody may write to, a group
// share of both) and swaps the user's own folder "videos" with a task's new staging folder
// (renameat2 with RENAME_EXCHANGE). Swapped the moment the staging folder is made, before the task
// has opened it, the task fails and touches nothing; swapped once the folder is recorded, the task
// finishes in the folder it holds; killed there, the next start leaves what now stands at the
// recorded place. Every time the user's videos stay. An empty folder of the user's own put at the
// new folder's name, open to others as the task's never is, is refused as well, and goes: a
// refused task leaves no staging folder.
void SharedFolders::swap_staging_folders_in(const fs::path& base) {
  testing::MediaFixtures media;
  const fs::path input = media.tiny_clip_silent();
  const struct {
    const char* name;
    fs::perms mode;
    std::optional<gid_t> group;
  } folders[] = {{"a folder anybody may write to", fs::perms(0777), std::nullopt},
                 {"a group share", fs::perms(02770), kShareGroup}};
  const struct {
    const char* moment;
    const char* put_there;  // "videos" (exchanged by the other user) or "an empty folder"
    const char* outcome;    // the final state, "start-error", or "killed" and a new start
  } swaps[] = {{"made", "videos", "start-error"},
               {"recorded", "videos", "succeeded"},
               {"recorded", "videos", "killed"},
               {"made", "an empty folder", "start-error"}};
  for (const auto& folder : folders) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(folder.name) + ", " + swap.put_there + " put there once " + swap.moment + ", " +
                   swap.outcome);
      const fs::path share = base / "share";
      fs::create_directory(share);
      fs::permissions(share, folder.mode);
      if (folder.group) {
        ASSERT_EQ(::chown(share.c_str(), 0, *folder.group), 0);
        fs::permissions(share, folder.mode);  // the owner's change took the set-group-ID bit
      }
      const fs::path videos = share / "videos";
      fs::create_directories(videos / "2024");
      std::ofstream(videos / "holiday.mp4") << "holiday";
      std::ofstream(videos / "2024" / "wedding.mp4") << "wedding";
      const testing::TempDir hold;
      ASSERT_EQ(::mkfifo((hold.path() / "release").c_str(), 0600), 0);

      platform::ProcessCommand command;
      command.program = TESMAR_HELD_TASK;
      command.args = {input.string(), share.string()};
      command.extra_env = {{"TESMAR_TEST_FOLDER_HOLD", hold.path().string()},
                           {"TESMAR_TEST_FOLDER_HOLD_AT", swap.moment}};
      command.pipe_stdout = true;
      auto task = [&] {
        const testing::FileModesBindRoot held_to_modes;
        return platform::spawn_process(command);
      }();
      ASSERT_TRUE(task) << task.error();
      for (int i = 0; i < 6000 && !fs::exists(hold.path() / "held") && !task->try_wait().value(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_TRUE(fs::exists(hold.path() / "held")) << "the task holds at its staging folder";
      const fs::path place = content_of(hold.path() / "held");
      const bool exchanged = std::string(swap.put_there) == "videos";
      if (exchanged) {
        as_other_user(kExchange, {place.string(), videos.string()}, folder.group);
      } else {
        testing::replace_with_look_alike(place);
        fs::permissions(place, fs::perms(0755));
      }

      if (std::string(swap.outcome) == "killed") {
        ASSERT_TRUE(task->terminate());
        (void)task->wait();
        const testing::FileModesBindRoot held_to_modes;
        tasks::remove_leftovers_of_ended_runs(data_.path() / "app.tesmar.desktop");
      } else {
        ::close(::open((hold.path() / "release").c_str(), O_WRONLY));
        std::string said;
        auto out = task->take_stdout();
        char buffer[4096];
        for (auto got = out->read(buffer, sizeof buffer); got && *got > 0; got = out->read(buffer, sizeof buffer)) {
          said.append(buffer, *got);
        }
        EXPECT_EQ(task->wait().value(), 0);
        const json last = json::parse(said.substr(said.rfind('\n', said.size() - 2) + 1));
        if (std::string(swap.outcome) == "start-error") {
          EXPECT_EQ(last.value("start-error", ""), "无法在输出目录中创建临时目录: 新建的目录已被替换") << said;
        } else {
          EXPECT_EQ(last.value("state", ""), swap.outcome) << said;
          EXPECT_TRUE(fs::is_regular_file(share / "tiny-tesmar-av1-90p.mp4"));
        }
      }
      if (exchanged) {
        // Swapped in at the staging folder's place, the user's folder is whole, and the task made
        // no other.
        EXPECT_EQ(content_of(place / "holiday.mp4"), "holiday");
        EXPECT_EQ(content_of(place / "2024" / "wedding.mp4"), "wedding");
        EXPECT_EQ(testing::staging_folders_in(share), std::vector<fs::path>{place});
      } else {
        EXPECT_TRUE(testing::staging_folders_in(share).empty());
        EXPECT_EQ(content_of(videos / "holiday.mp4"), "holiday");
      }
      fs::remove_all(share);
      fs::remove_all(data_.path() / "app.tesmar.desktop");
    }
  }
}

TEST_F(SharedFolders, AStagingFolderSwappedForTheUsersFolderTakesNothingOfIt) { swap_staging_folders_in(root_.path()); }

// The same on a drive of its own that keeps modes, mounted as the desktop mounts drives.
TEST_F(SharedFolders, OnADriveThatKeepsModesAStagingFolderSwappedForTheUsersFolderTakesNothingOfIt) {
  const fs::path drive = root_.path() / "drive";
  fs::create_directory(drive);
  const auto mounted = testing::PrivateMounts::ext4_image(drive, std::size_t{16} << 20);
  if (!mounted) GTEST_SKIP() << "no drive can be mounted here: " << testing::PrivateMounts::reason();
  swap_staging_folders_in(drive);
}

// What the other user runs to watch a drive: in every staging folder that appears there it puts
// links to `secret` at every name that appears in it, and once one has, at the names given too;
// each name once, as soon as it is free. (Links there from the start would only make the task
// refuse the folder.) It says "ready" once it watches, "planted PATH" for each link and "seen PATH"
// for each name another program made in a staging folder.
constexpr const char* kPlanter = R"(exec /usr/bin/python3 -c 'import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
drive, secret, names = sys.argv[1], sys.argv[2], sys.argv[3:]
CREATE, DELETE, MOVED_FROM, MOVED_TO = 0x100, 0x200, 0x40, 0x80
watcher = libc.inotify_init1(os.O_CLOEXEC)
watched, planted = {}, set()
def say(*words):
    print(*words, flush=True)
def watch(folder):
    wd = libc.inotify_add_watch(watcher, os.fsencode(folder), CREATE | DELETE | MOVED_FROM | MOVED_TO)
    if wd >= 0:
        watched[wd] = folder
def plant(path):
    if path in planted:
        return
    try:
        os.symlink(secret, path)
    except OSError:
        return
    planted.add(path)
    say("planted", path)
watch(drive)
say("ready")
while True:
    data, at = os.read(watcher, 65536), 0
    while at < len(data):
        wd, mask, cookie, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0").decode("utf-8", "surrogateescape")
        at += 16 + size
        folder = watched.get(wd)
        if folder is None or not name:
            continue
        path = os.path.join(folder, name)
        if folder == drive:
            if mask & (CREATE | MOVED_TO) and name.startswith(".tesmar-"):
                watch(path)
        elif path not in planted:
            if mask & (CREATE | MOVED_TO):
                say("seen", path)
            plant(path)
            for other in names:
                plant(os.path.join(folder, other))' "$@")";

// The other user's watcher of a drive while it runs (kPlanter); it ends when this goes.
class Planter {
 public:
  Planter(const fs::path& drive, const fs::path& secret, const std::vector<std::string>& names) {
    std::vector<std::string> args = {drive.string(), secret.string()};
    args.insert(args.end(), names.begin(), names.end());
    platform::ProcessCommand command = testing::other_user_command(kPlanter, args);
    command.pipe_stdout = true;
    auto started = platform::spawn_process(command);
    if (!started) return;
    watcher_ = std::move(*started);
    output_ = watcher_->take_stdout();
    while (said_.find("ready\n") == std::string::npos && read_some()) {
    }
  }
  ~Planter() { stop(); }
  Planter(const Planter&) = delete;
  Planter& operator=(const Planter&) = delete;

  bool ready() const { return said_.find("ready\n") != std::string::npos; }

  // Ends it; gives the paths it said it planted at and the ones it saw appear.
  std::pair<std::vector<fs::path>, std::vector<fs::path>> stop() {
    if (watcher_) {
      (void)watcher_->terminate();
      while (read_some()) {
      }
      (void)watcher_->wait();
      watcher_.reset();
    }
    std::pair<std::vector<fs::path>, std::vector<fs::path>> paths;
    std::istringstream lines(said_);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("planted ")) paths.first.emplace_back(line.substr(8));
      if (line.starts_with("seen ")) paths.second.emplace_back(line.substr(5));
    }
    return paths;
  }

 private:
  bool read_some() {
    char buffer[4096];
    const auto got = output_ ? output_->read(buffer, sizeof buffer) : Result<std::size_t>(0);
    if (!got || *got == 0) return false;
    said_.append(buffer, *got);
    return true;
  }

  std::optional<platform::ChildProcess> watcher_;
  std::optional<platform::PipeReader> output_;
  std::string said_;
};

// A drive that shows every folder as the user's with mode 0777 and lets every user in: NTFS through
// ntfs-3g with "umask=000,allow_other", as a shared data partition is mounted from /etc/fstab. It is
// mounted on "way", a folder every user may enter, that a case may close to others. It holds a
// video the user keeps there.
class DrivesOthersCanReach : public SharedFolders {
 protected:
  static constexpr const char* kKept = "家里的视频.mp4";

  void SetUp() override {
    SharedFolders::SetUp();
    if (IsSkipped()) return;
    fs::create_directories(drive_);
    fs::permissions(way_, fs::perms(0755));
    mounted_ = testing::PrivateMounts::ntfs_image(drive_, std::size_t{16} << 20, "umask=000,allow_other");
    if (!mounted_) GTEST_SKIP() << "no drive can be mounted here: " << testing::PrivateMounts::reason();
    std::ofstream(drive_ / kKept) << "the user's video";
  }

  std::string start_download(const std::string& title) {
    if (!site_) {
      auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
      EXPECT_TRUE(ffmpeg) << ffmpeg.error();
      site_ = std::make_unique<testing::LocalMediaSite>(ffmpeg ? *ffmpeg : fs::path());
      EXPECT_EQ(site_->error(), "");
    }
    requests::DownloadRequest request;
    request.url = site_->add_page(title + ".html", title, testing::LocalMediaSite::kClip);
    request.out_dir = drive_.string();
    const auto id = downloader::start_download(app_, request);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }

  std::string start_compression() {
    requests::CompressRequest request{
        media_.tiny_clip_silent().string(), drive_.string(), "av1", "low", 0, "original", "mp4"};
    const auto id = media::start_compress(app_, request);
    EXPECT_TRUE(id) << id.error();
    return id ? *id : std::string();
  }

  std::vector<json> ended(const std::string& id) {
    return testing::wait_for_final_state(*app_, id, std::chrono::seconds(120));
  }

  static std::string state_of(const std::vector<json>& events) {
    return events.empty() ? "" : events.back().value("state", "");
  }

  // The drive holds what it held before, and what the tasks were to place, as regular files.
  void expect_on_the_drive(std::vector<std::string> names) const {
    names.push_back(kKept);
    std::sort(names.begin(), names.end());
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(drive_)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, names);
    EXPECT_EQ(content_of(drive_ / kKept), "the user's video");
  }

  // No staging folder is left in the cache folder (where none need ever have been).
  void expect_no_staging_folder_in_the_cache() const {
    EXPECT_TRUE(testing::staging_folders_in(cache_.path() / "app.tesmar.desktop").empty());
  }

  std::string output_name() const { return "tiny-tesmar-av1-90p.mp4"; }

  fs::path way_ = root_.path() / "way";
  fs::path drive_ = way_ / "drive";
  testing::MediaFixtures media_;
  std::unique_ptr<testing::LocalMediaSite> site_;
  std::unique_ptr<testing::Mount> mounted_;
};

// The other user watches the drive and plants links to the user's file at every name that appears
// in the tasks' staging folders there and then at the names a helper would write there, and
// beforehand at the names the finished files take. The helpers work in the cache folder instead; the application
// puts the files on the drive itself: the download beside the link at its name, the compression in
// place of the link at its own. Nothing is written through any link.
TEST_F(DrivesOthersCanReach, ADownloadAndACompressionSucceedAndWriteNothingThroughWhatAnotherUserPlants) {
  for (const std::string& name : {std::string("Reach.mp4"), output_name()}) {
    as_other_user(R"(ln -s "$1" "$2")", {secret_.string(), (drive_ / name).string()});
  }
  Planter planter(drive_, secret_, {"Reach.mp4", "Reach.mp4.part", "Reach.mp4.ytdl", output_name()});
  ASSERT_TRUE(planter.ready());

  const std::string downloaded = start_download("Reach");
  const std::string compressed = start_compression();
  const auto download_events = ended(downloaded);
  const auto compress_events = ended(compressed);
  const auto [planted, seen] = planter.stop();

  EXPECT_EQ(state_of(download_events), "succeeded") << json(download_events).dump();
  EXPECT_EQ(state_of(compress_events), "succeeded") << json(compress_events).dump();
  EXPECT_EQ(content_of(secret_), "the user's secret");
  EXPECT_FALSE(planted.empty()) << "the other user reached a staging folder";
  for (const fs::path& path : seen) {
    EXPECT_EQ(path.filename(), output_name()) << "only the name a compression tries there appears";
  }

  expect_on_the_drive({"Reach.mp4", "Reach (2).mp4", output_name()});
  EXPECT_TRUE(fs::is_symlink(drive_ / "Reach.mp4")) << "the other user's link stays";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive_ / "Reach (2).mp4")));
  EXPECT_EQ(content_of(drive_ / "Reach (2).mp4"), content_of(site_->file(testing::LocalMediaSite::kClip)));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive_ / output_name()))) << "the link was replaced";
  const auto info = media::run_ffprobe(testing::ffprobe_program(), (drive_ / output_name()).string());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->video_codec, "av1");
  EXPECT_TRUE(fs::is_directory(cache_.path() / "app.tesmar.desktop")) << "the helpers worked in the cache folder";
  expect_no_staging_folder_in_the_cache();
}

// The same drive where only the user may pass the folder it is mounted on, closed by its mode or,
// as udisks makes /media/<user>, by root's folder of 0750 with an ACL entry for the user: nobody
// else can reach the staging folder, so the helpers work in it on the drive, and nothing goes
// through the cache folder.
TEST_F(DrivesOthersCanReach, BehindAFolderOnlyTheUserMayEnterTheHelpersWorkOnTheDriveItself) {
  const struct {
    const char* name;
    void (*close)(const fs::path& way);
    bool with_a_download;  // besides the compression
  } ways[] = {
      {"a folder of 0700", [](const fs::path& way) { fs::permissions(way, fs::perms(0700)); }, false},
      {"a folder of 0750 with an ACL entry for the user",
       [](const fs::path& way) {
         ASSERT_EQ(::chown(way.c_str(), 0, 0), 0);
         const std::error_code set = testing::set_access_acl(
             way,
             testing::access_acl({{platform::kAclUser, 05, static_cast<std::uint32_t>(::geteuid())}}, 07, 05, 05, 0));
         ASSERT_FALSE(set) << set.message();
       },
       true},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.close(way_);
    const std::string downloaded = way.with_a_download ? start_download("Kept") : "";
    const std::string compressed = start_compression();
    if (way.with_a_download) {
      EXPECT_EQ(state_of(ended(downloaded)), "succeeded");
    }
    EXPECT_EQ(state_of(ended(compressed)), "succeeded");
    expect_on_the_drive(way.with_a_download ? std::vector<std::string>{"Kept.mp4", output_name()}
                                            : std::vector<std::string>{output_name()});
    EXPECT_FALSE(fs::exists(cache_.path() / "app.tesmar.desktop")) << "no staging folder was made in the cache";
    fs::remove(drive_ / "Kept.mp4");
    fs::remove(drive_ / output_name());
    (void)::removexattr(way_.c_str(), "system.posix_acl_access");
    fs::permissions(way_, fs::perms(0755));
  }
}

// Cancelled while the finished encode is copied onto the drive, the task ends cancelled, and the
// half-made file on the drive goes with the private staging folder.
TEST_F(DrivesOthersCanReach, ACancelWhileAFileIsCopiedOntoTheDriveLeavesNothingThereOrInTheCache) {
  const testing::HoldPoint hold;
  const testing::ScopedEnv hold_folder("TESMAR_TEST_FOLDER_HOLD", hold.folder().string());
  const testing::ScopedEnv hold_at("TESMAR_TEST_FOLDER_HOLD_AT", "placing");
  const std::string id = start_compression();
  const auto held = hold.wait_until_held([&] {
    const auto events = testing::task_events(*app_, id);
    return std::none_of(events.begin(), events.end(), testing::is_final_state);
  });
  ASSERT_TRUE(held) << json(testing::task_events(*app_, id)).dump();
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(drive_ / output_name()))) << "the copy has begun";
  EXPECT_TRUE(tasks::cancel_running_task(id));
  hold.release([] { return true; });

  const auto events = ended(id);
  EXPECT_EQ(testing::types_without_progress(events), (std::vector<std::string>{"state running", "state cancelled"}));
  expect_on_the_drive({});
  EXPECT_TRUE(testing::staging_folders_in(drive_).empty());
  expect_no_staging_folder_in_the_cache();
}

// A cache folder with too little room (a small file system of its own) fails the download with an
// error that names it, and leaves the drive as it was.
TEST_F(DrivesOthersCanReach, TooLittleRoomInTheCacheFolderIsAnErrorNamingItAndLeavesTheDriveAsItWas) {
  const auto small = testing::PrivateMounts::tmpfs(cache_.path(), std::size_t{16} * 1024);
  ASSERT_TRUE(small) << testing::PrivateMounts::reason();
  const std::string id = start_download("Full");
  const auto events = ended(id);
  EXPECT_EQ(testing::types_without_progress(events),
            (std::vector<std::string>{"state running", "error", "state failed"}));
  const json* error = testing::first_of_type(events, "error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ((*error)["hint"],
            "无法在缓存目录中写入文件: " + (cache_.path() / "app.tesmar.desktop").string() + " 的空间不足");
  expect_on_the_drive({});
  EXPECT_TRUE(testing::staging_folders_in(drive_).empty());
  expect_no_staging_folder_in_the_cache();
}

// The cache folder must be the user's alone: another user's refuses the start on such a drive, which
// then keeps no staging folder.
TEST_F(DrivesOthersCanReach, ACacheFolderOfAnotherUserRefusesTheStartAndLeavesNothingOnTheDrive) {
  const fs::path app_cache = cache_.path() / "app.tesmar.desktop";
  fs::create_directory(app_cache);
  ASSERT_EQ(::chown(app_cache.c_str(), testing::kOtherUser, testing::kOtherUser), 0);
  requests::CompressRequest request{
      media_.tiny_clip_silent().string(), drive_.string(), "av1", "low", 0, "original", "mp4"};
  const auto id = media::start_compress(app_, request);
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "无法在缓存目录中创建临时目录: " + app_cache.string() + " 不是只有当前用户可以写入的目录");
  expect_on_the_drive({});
  EXPECT_TRUE(fs::is_empty(app_cache));
  EXPECT_TRUE(app_->events_named("task-event").empty());
}

}  // namespace
}  // namespace tesmar
