/*
 * Checks where a task's helper works and how its files reach the output folder.
 * `create_private_staging_dir` makes an owner-only folder under the application's folder in the
 * cache folder, and `create_task_staging` skips that private folder when others cannot reach the
 * output folder. The `CopiedOut` fixture builds a two-folder `TaskStaging` by hand so that `place`
 * and `place_replacing` can be tested on copies, links, folders and cancellation. `numbered_name`
 * and `no_room_in_private_folder` are tested last.
 */
#include "tasks/task_staging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "support/scoped_test_env.h"
#include "support/test_child.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result goes through `value()` without a check; each caller passes a folder it has just made.
std::shared_ptr<const platform::OpenFolder> opened(const fs::path& path) {
  return std::make_shared<const platform::OpenFolder>(platform::OpenFolder::open(path).value());
}

// A private staging folder goes into the application's folder in the cache folder, which it makes,
// and which must be the user's own that nobody else may write in.
TEST(PrivateStagingFolder, IsMadeInTheUsersOwnCacheFolderOnly) {
  TempDir home;
  // Points the cache at the temp home, so the application's folder is created as
  // "cache/app.tesmar.desktop" inside it.
  const testing::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
  const fs::path app_cache = home.path() / "cache" / "app.tesmar.desktop";
  {
    const auto made = create_private_staging_dir();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->place().parent_path(), app_cache);
    EXPECT_TRUE(std::regex_match(made->place().filename().string(), std::regex(R"(\.tesmar-[0-9a-f]{16})")));
    EXPECT_EQ(fs::status(made->place()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(made->place()));
  }
  EXPECT_TRUE(fs::is_empty(app_cache)) << "it goes with its holder";
  // The application folder the call made gives no rights at all to group or others.
  EXPECT_EQ(fs::status(app_cache).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // The application folder is replaced by a link to a real folder. Creation must fail with error
  // 20 rather than follow the link, and nothing may be made in the link's target.
  fs::remove(app_cache);
  fs::create_directory(home.path() / "elsewhere");
  fs::create_directory_symlink(home.path() / "elsewhere", app_cache);
  const auto through_a_link = create_private_staging_dir();
  ASSERT_FALSE(through_a_link);
  EXPECT_EQ(through_a_link.error(), "无法在缓存目录中创建临时目录: Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));

  // Only root can hand the folder to another owner. A folder owned by someone else must be refused
  // by name and left empty.
  if (::geteuid() == 0) {
    fs::remove(app_cache);
    fs::create_directory(app_cache);
    ASSERT_EQ(::chown(app_cache.c_str(), 65534, 65534), 0);
    const auto anothers = create_private_staging_dir();
    ASSERT_FALSE(anothers);
    EXPECT_EQ(anothers.error(),
              "无法在缓存目录中创建临时目录: " + app_cache.string() + " 不是只有当前用户可以写入的目录");
    EXPECT_TRUE(fs::is_empty(app_cache));
  }

  // With both variables unset, there is no cache folder to use, and the error says which two
  // variables it looked for.
  const testing::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
  const testing::ScopedEnv no_home("HOME", std::nullopt);
  const auto nowhere = create_private_staging_dir();
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "无法在缓存目录中创建临时目录: neither XDG_CACHE_HOME nor HOME is set");
}

// In a folder no one else may enter the helper works in the output folder itself, and nothing goes
// through the cache folder.
TEST(TaskStagingFolders, AnOutputFolderOthersCannotReachGetsNoPrivateFolder) {
  TempDir home;
  const testing::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
  TempDir output;
  // The output folder is made owner-only, which is the case where no private folder is used.
  fs::permissions(output.path(), fs::perms::owner_all);
  LeftoverRecord record;
  const auto staging = create_task_staging(output.path(), record);
  ASSERT_TRUE(staging) << staging.error();
  // Compares addresses: the work folder is the very same `TaskFolder` as the one in the output
  // folder. The cache folder is never made.
  EXPECT_EQ(&staging->work_folder(), &staging->in_output_folder());
  EXPECT_EQ(staging->in_output_folder().place().parent_path(), output.path());
  EXPECT_FALSE(staging->private_parent());
  EXPECT_FALSE(fs::exists(home.path() / "cache"));
}

// Files copied out of a private folder into the output folder, as a task whose helper worked in
// the cache folder places them.
class CopiedOut : public ::testing::Test {
 protected:
  // Builds a staging with ".tesmar-1" in the output folder and the private ".tesmar-2" in the
  // cache folder. The private one holds "clip.mp4" for the copy. `elsewhere_` is a file outside
  // both, so a write through a link would show up there.
  CopiedOut() {
    fs::create_directories(out_.path() / ".tesmar-1");
    fs::create_directories(cache_.path() / ".tesmar-2");
    std::ofstream(cache_.path() / ".tesmar-2" / "clip.mp4") << "encoded";
    std::ofstream(elsewhere_) << "the user's";
    staging_.emplace(TaskFolder(opened(out_.path()), out_.path() / ".tesmar-1",
                                platform::OpenFolder::open(out_.path() / ".tesmar-1").value()),
                     TaskFolder(opened(cache_.path()), cache_.path() / ".tesmar-2",
                                platform::OpenFolder::open(cache_.path() / ".tesmar-2").value()));
  }
  fs::path at(const std::string& name) const { return out_.path() / name; }

  TempDir out_;
  TempDir cache_;
  TempDir home_;
  // This relies on `home_` being declared above, because members are initialised in declaration
  // order.
  fs::path elsewhere_ = home_.path() / "secret.txt";
  std::optional<TaskStaging> staging_;
};

// `place` returns an error code; an empty one means the copy landed and the task settled.
TEST_F(CopiedOut, AFreeNameTakesACopyAndTheTaskSettles) {
  FinishingTask task("cz-0-1");
  EXPECT_FALSE(staging_->place("clip.mp4", "clip.mp4", task));
  EXPECT_EQ(content_of(at("clip.mp4")), "encoded");
  EXPECT_TRUE(task.settled());
  // The private parent is the cache folder that held the helper's work folder.
  EXPECT_EQ(*staging_->private_parent(), cache_.path());
}

// What stands at the name goes itself where the output replaces it: a link is removed, never
// written through; a folder there is an error and stays.
TEST_F(CopiedOut, ReplacingRemovesAFileOrALinkAtTheNameAndWritesNothingThroughIt) {
  // `placed` tells whether `place_replacing` should succeed. Each case puts a different thing at
  // the target name before the call.
  const struct {
    const char* name;
    void (*take)(const fs::path& at, const fs::path& elsewhere);
    bool placed;
  } cases[] = {
      {"an older output", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "older"; }, true},
      {"a link to the user's file",
       [](const fs::path& at, const fs::path& elsewhere) { fs::create_symlink(elsewhere, at); }, true},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.take(at("clip.mp4"), elsewhere_);
    FinishingTask task("cz-0-1");
    // Unlike `place`, this takes over a name that is already used, provided what stands there is
    // not a folder.
    const std::error_code placed = staging_->place_replacing("clip.mp4", "clip.mp4", task);
    EXPECT_EQ(!placed, c.placed) << placed.message();
    if (c.placed) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at("clip.mp4"))));
      EXPECT_EQ(content_of(at("clip.mp4")), "encoded");
    } else {
      // A folder at the name gives `is_a_directory` and is left where it was.
      EXPECT_EQ(placed, std::errc::is_a_directory);
      EXPECT_TRUE(fs::is_directory(at("clip.mp4")));
    }
    // The outside file is unchanged in every case, so a link at the name was removed rather than
    // written through.
    EXPECT_EQ(content_of(elsewhere_), "the user's");
    // Clears the name so the next case starts from an empty name.
    fs::remove_all(at("clip.mp4"));
  }
}

// A cancelled task places nothing: the copy it began goes, and the name is free again.
TEST_F(CopiedOut, ACancelledTaskLeavesNothingAtTheName) {
  // Registers a real sleeping child under "cz-0-2" and cancels it, so that the `FinishingTask` of
  // that id sees the cancellation.
  platform::ProcessCommand command;
  command.program = testing::test_child_path();
  command.args = {"sleep", "60000"};
  auto child = platform::spawn_process(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(task_registry().add_task("cz-0-2", RunningTask{std::move(*child), false}));
  ASSERT_TRUE(cancel_running_task("cz-0-2"));
  FinishingTask task("cz-0-2");
  // Both placing calls give up with `operation_canceled`. The task is not settled and nothing, not
  // even a link, is left at the name.
  EXPECT_EQ(staging_->place("clip.mp4", "clip.mp4", task), std::errc::operation_canceled);
  EXPECT_EQ(staging_->place_replacing("clip.mp4", "clip.mp4", task), std::errc::operation_canceled);
  EXPECT_FALSE(task.settled());
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("clip.mp4"))));
  // Takes the entry out of the registry and waits for the child, so that the cancelled test child
  // is reaped; the wait's result is not used.
  ASSERT_TRUE(task_registry().with_tasks([](TaskRegistry::Tasks& tasks) {
    auto entry = tasks.extract("cz-0-2");
    (void)entry.mapped().child.wait();
  }));
}

// Only the last extension is kept after the number: "a.b.mkv" with 3 gives "a.b (3).mkv", and a
// name without a dot just gets the suffix.
TEST(NumberedName, PutsTheNumberBeforeTheLastExtension) {
  EXPECT_EQ(numbered_name("clip-tesmar-av1-720p.mp4", 2), "clip-tesmar-av1-720p (2).mp4");
  EXPECT_EQ(numbered_name("a.b.mkv", 3), "a.b (3).mkv");
  EXPECT_EQ(numbered_name("clip", 4), "clip (4)");
}

// With a private folder, a "No space left on device" message is turned into an error naming the
// cache folder, even after the staging's folders were removed. Other messages give nothing.
TEST(NoRoomInPrivateFolder, NamesTheCacheFolderOnlyWhereTheHelperRanOutOfRoomThere) {
  TempDir out;
  TempDir cache;
  fs::create_directories(out.path() / ".tesmar-1");
  fs::create_directories(cache.path() / ".tesmar-2");
  const auto held = [](const fs::path& folder) {
    return TaskFolder(opened(folder.parent_path()), folder, platform::OpenFolder::open(folder).value());
  };
  TaskStaging copied(held(out.path() / ".tesmar-1"), held(cache.path() / ".tesmar-2"));
  copied.remove();
  EXPECT_EQ(no_room_in_private_folder(copied, "ERROR: unable to write data: [Errno 28] No space left on device"),
            "无法在缓存目录中写入文件: " + cache.path().string() + " 的空间不足");
  EXPECT_EQ(no_room_in_private_folder(copied, "ERROR: HTTP Error 404: Not Found"), std::nullopt);
  fs::create_directories(out.path() / ".tesmar-1");
  const TaskStaging on_the_drive(held(out.path() / ".tesmar-1"));
  // A staging made of the output folder alone has no private folder to blame, so even the no-space
  // text gives nothing.
  EXPECT_EQ(no_room_in_private_folder(on_the_drive, "No space left on device"), std::nullopt);
}

}  // namespace
}  // namespace tesmar::tasks
