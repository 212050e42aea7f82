// Output folders that another local user can write to, as shared and group folders are: what that
// user plants there is never written through, never taken for the user's own download and never
// removed as if it were a task's. The other user is "nobody"; the user is root held to file modes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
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
#include "support/file_modes_for_root.h"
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

constexpr uid_t kOtherUser = 65534;  // nobody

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

  // Runs a shell script as the other user, with the arguments as $1, $2, ...
  void as_other_user(const std::string& script, const std::vector<std::string>& args) {
    platform::ProcessCommand command;
    command.program = "/usr/bin/setpriv";
    command.args = {"--reuid=" + std::to_string(kOtherUser),
                    "--regid=" + std::to_string(kOtherUser),
                    "--clear-groups",
                    "--",
                    "/bin/sh",
                    "-c",
                    script,
                    "sh"};
    command.args.insert(command.args.end(), args.begin(), args.end());
    const auto ran = platform::run_process_output(command);
    ASSERT_TRUE(ran) << ran.error();
    ASSERT_EQ(ran->exit_code, 0) << ran->stderr_bytes;
  }

  testing::TempDir root_;
  fs::path private_ = root_.path() / "private";
  fs::path secret_ = private_ / "secret.txt";
  testing::TempDir data_;
  testing::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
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

}  // namespace
}  // namespace tesmar
