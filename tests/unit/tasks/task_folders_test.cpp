#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/scoped_test_env.h"
#include "tasks/task_folders.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Made with a umask that would let everybody in: the folder is the owner's only from its first
// moment, so nobody can slip a link or a file into it before it is restricted.
TEST(TaskFolders, StagingFoldersAreHiddenUnforeseeableEmptyAndTheOwnersOnlyFromTheStart) {
  TempDir output;
  const ScopedUmask open_to_all(0);
  const auto first = create_staging_dir(output.path());
  const auto second = create_staging_dir(output.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  for (const fs::path& made : {*first, *second}) {
    EXPECT_EQ(made.parent_path(), output.path());
    EXPECT_TRUE(std::regex_match(made.filename().string(), std::regex(R"(\.tesmar-[0-9a-f]{16})"))) << made;
    EXPECT_EQ(fs::symlink_status(made).type(), fs::file_type::directory);
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(made));
  }
  EXPECT_NE(*first, *second);
}

TEST(TaskFolders, AStagingFolderThatCannotBeMadeIsReported) {
  TempDir output;
  const auto made = create_staging_dir(output.path() / "gone");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "无法在输出目录中创建临时目录: No such file or directory (os error 2)");
}

// A file or a link (even one that leads nowhere) holds its name: nothing is made through it.
TEST(TaskFolders, ExistingNamesAreRetriedWithFreshNames) {
  TempDir parent;
  for (const char* taken : {"n0", "n1"}) fs::create_directory(parent.path() / taken);
  std::ofstream(parent.path() / "n2") << "a file of that name counts as taken too";
  fs::create_symlink(parent.path() / "elsewhere", parent.path() / "n3");
  int calls = 0;
  const auto result = create_unique_child_dir(parent.path(), [&] { return "n" + std::to_string(calls++); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, parent.path() / "n4");
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(fs::exists(parent.path() / "elsewhere"));
}

TEST(TaskFolders, EightCollisionsExhaustTheRetries) {
  TempDir parent;
  fs::create_directory(parent.path() / "same");
  int calls = 0;
  const auto result = create_unique_child_dir(parent.path(), [&] {
    ++calls;
    return std::string("same");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法创建任务元数据目录: 名称冲突重试耗尽");
  EXPECT_EQ(calls, 8);
}

TEST(TaskFolders, OtherCreationErrorsStopAtOnce) {
  TempDir parent;
  int calls = 0;
  const auto result = create_unique_child_dir(parent.path() / "gone", [&] {
    ++calls;
    return std::string("x");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "无法创建任务元数据目录: No such file or directory (os error 2)");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tesmar::tasks
