#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/look_alike_folder.h"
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

std::shared_ptr<const platform::OpenFolder> opened(const fs::path& path) {
  auto folder = platform::OpenFolder::open(path);
  if (!folder) throw std::runtime_error(folder.error().message());
  return std::make_shared<const platform::OpenFolder>(std::move(*folder));
}

// Made with a umask that would let everybody in: the folder is the owner's only from its first
// moment, so nobody can slip a link or a file into it before it is restricted.
TEST(TaskFolders, StagingFoldersAreHiddenUnforeseeableEmptyAndTheOwnersOnlyFromTheStart) {
  TempDir output;
  const ScopedUmask open_to_all(0);
  const auto first = create_staging_dir(output.path());
  const auto second = create_staging_dir(output.path());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  for (const TaskFolder* made : {&*first, &*second}) {
    EXPECT_EQ(made->place().parent_path(), output.path());
    EXPECT_TRUE(std::regex_match(made->place().filename().string(), std::regex(R"(\.tesmar-[0-9a-f]{16})")))
        << made->place();
    EXPECT_EQ(fs::symlink_status(made->place()).type(), fs::file_type::directory);
    EXPECT_EQ(fs::status(made->place()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(made->place()));
    EXPECT_EQ(platform::folder_identity(made->place()), made->identity());
  }
  EXPECT_NE(first->place(), second->place());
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
  const auto result =
      create_task_folder(opened(parent.path()), parent.path(), [&] { return "n" + std::to_string(calls++); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->place(), parent.path() / "n4");
  EXPECT_EQ(calls, 5);
  EXPECT_FALSE(fs::exists(parent.path() / "elsewhere"));
}

TEST(TaskFolders, EightCollisionsExhaustTheRetriesAndOtherErrorsStopAtOnce) {
  TempDir parent;
  fs::create_directory(parent.path() / "same");
  fs::create_directory(parent.path() / "gone");
  const auto gone = opened(parent.path() / "gone");
  fs::remove(parent.path() / "gone");
  const struct {
    const char* name;
    std::shared_ptr<const platform::OpenFolder> parent;
    std::string error;
    int calls;
  } cases[] = {
      {"every name taken", opened(parent.path()), "无法创建任务元数据目录: 名称冲突重试耗尽", 8},
      {"a parent that is gone", gone, "无法创建任务元数据目录: No such file or directory (os error 2)", 1},
  };
  for (const auto& c : cases) {
    int calls = 0;
    const auto result = create_task_folder(c.parent, parent.path(), [&] {
      ++calls;
      return std::string("same");
    });
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// Removing it removes what it holds and the folder, as long as its name still names it: what
// took the name, or the folder itself under another name or behind a link, stays, and nothing a
// link inside leads to is touched.
TEST(TaskFolder, RemovesItselfAndNothingElse) {
  const struct {
    const char* name;
    // Changes the folder's place after it was made; gives what must still be there.
    std::vector<fs::path> (*change)(const fs::path& place, const fs::path& outside);
    bool place_goes;
  } cases[] = {
      {"as it was",
       [](const fs::path& place, const fs::path& outside) {
         fs::create_directory_symlink(outside, place / "link to a folder");
         return std::vector<fs::path>{outside / "keep.txt"};
       },
       true},
      {"moved away, a link in its place",
       [](const fs::path& place, const fs::path& outside) {
         fs::rename(place, outside / "moved");
         fs::create_directory_symlink(outside, place);
         return std::vector<fs::path>{place, outside / "keep.txt", outside / "moved"};
       },
       false},
      {"another folder put in its place",
       [](const fs::path& place, const fs::path&) {
         testing::replace_with_look_alike(place);
         std::ofstream(place / "theirs.txt") << "x";
         return std::vector<fs::path>{place / "theirs.txt"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";
    std::optional<TaskFolder> folder;
    {
      auto made = create_staging_dir(dir.path());
      ASSERT_TRUE(made) << made.error();
      folder.emplace(std::move(*made));
    }
    const fs::path place = folder->place();
    std::ofstream(folder->folder().path() / "made.txt") << "x";
    fs::create_directories(folder->folder().path() / "nested" / "deeper");
    TaskFolder moved = std::move(*folder);
    folder.reset();  // a moved-from one holds nothing
    EXPECT_TRUE(fs::exists(moved.folder().path() / "made.txt"));
    const auto kept = c.change(place, outside);
    moved.remove();
    EXPECT_EQ(fs::exists(fs::symlink_status(place)), !c.place_goes);
    for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    if (fs::exists(outside / "moved")) {
      EXPECT_TRUE(fs::is_empty(outside / "moved")) << "what the task made in it is gone";
    }
  }
}

}  // namespace
}  // namespace tesmar::tasks
