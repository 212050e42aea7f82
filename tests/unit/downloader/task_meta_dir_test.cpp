/*
 * Exercises create_task_meta_dir, which makes a fresh, empty per-task folder under the data home's
 * app folder and its download-meta subfolder. Each test points XDG_DATA_HOME (and, where needed,
 * HOME) somewhere through ScopedEnv, which restores it afterwards. The tests then check the
 * folder's place and name, the owner-only modes on the folders the code controls, and the error
 * texts for a missing data home and for a download-meta path that is a regular file.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

#include "downloader/task_meta_dir.h"
#include "platform/process.h"
#include "support/scoped_test_env.h"

namespace tesmar::downloader {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(TaskMetaDir, NewFolderIsNamedByProcessIdAndNanosecondsInDownloadMeta) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  const auto first = create_task_meta_dir();
  const auto second = create_task_meta_dir();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ(first->place().parent_path(), data.path() / "app.tesmar.desktop" / "download-meta");
  // The name is the process id, a dash and at least 19 digits, so two calls in a row still give
  // different folders.
  const std::regex name(std::to_string(platform::current_process_id()) + "-[0-9]{19,}");
  EXPECT_TRUE(std::regex_match(first->place().filename().string(), name)) << first->place();
  EXPECT_TRUE(std::filesystem::is_empty(first->place()));
  EXPECT_NE(first->place(), second->place());
}

TEST(TaskMetaDir, TheDataFolderAndTheMetadataFoldersAreTheOwnersOnly) {
  namespace fs = std::filesystem;
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  const fs::path app_dir = data.path() / "app.tesmar.desktop";
  // The data home starts at 0755 and the two app folders are loosened too. The final checks can
  // then show that only the app folders and the new folder become 0700, while the data home is
  // left as it was.
  fs::permissions(data.path(), fs::perms(0755));
  // As an earlier version left them.
  fs::create_directories(app_dir / "download-meta");
  fs::permissions(app_dir, fs::perms(0755));
  fs::permissions(app_dir / "download-meta", fs::perms(0755));

  const auto made = create_task_meta_dir();
  ASSERT_TRUE(made) << made.error();
  for (const fs::path& folder : {app_dir, app_dir / "download-meta", made->place()}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700)) << folder;
  }
  EXPECT_EQ(fs::status(data.path()).permissions(), fs::perms(0755)) << "the data home around it is not ours";
}

TEST(TaskMetaDir, MissingLocalDataDirectoryIsReported) {
  // With both variables unset there is no base for the data home, and the call fails with that
  // reason instead of picking another place.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  const auto result = create_task_meta_dir();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法定位本地数据目录: neither XDG_DATA_HOME nor HOME is set");
}

TEST(TaskMetaDir, DownloadMetaThatIsAFileIsReported) {
  TempDir data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  std::filesystem::create_directories(data.path() / "app.tesmar.desktop");
  // A regular file where download-meta should be makes directory creation fail. The OS's
  // not-a-directory message is passed on after the fixed prefix.
  std::ofstream(data.path() / "app.tesmar.desktop" / "download-meta") << "x";
  const auto result = create_task_meta_dir();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法创建元数据目录: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tesmar::downloader
