/*
 * Exercises TaskMetaDirGuard, which removes a folder with all its contents when its last owner is
 * destroyed. A folder already gone is no failure. A move hands ownership over, and assigning over
 * a guard disposes of its old folder first. Only the directory that stood at the path when the
 * guard was made is removed, never a link's target or a later replacement.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tasks/meta_dir_guard.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;

class MetaDirGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and test name keep each test's root apart in the shared temp directory.
    root_ = fs::temp_directory_path() /
            ("tesmar-guard-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears stale contents so every test starts from the same tree.
    fs::remove_all(root_);
    // The nested folder and files show that removal is recursive.
    fs::create_directories(root_ / "meta" / "nested");
    std::ofstream(root_ / "meta" / "info.json") << "{}";
    std::ofstream(root_ / "meta" / "nested" / "thumb.jpg") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(MetaDirGuardTest, DisposingRemovesTheFolderWithEverythingInIt) {
  { TaskMetaDirGuard guard(root_ / "meta"); }
  EXPECT_FALSE(fs::exists(root_ / "meta"));
  // Only the guarded folder goes; its parent stays.
  EXPECT_TRUE(fs::exists(root_));
}

TEST_F(MetaDirGuardTest, AFolderThatIsAlreadyGoneIsNoFailure) {
  TaskMetaDirGuard guard(root_ / "meta");
  // The guard's destructor then runs on a missing folder and must not throw or abort.
  fs::remove_all(root_ / "meta");
}

TEST_F(MetaDirGuardTest, OnlyTheLastOwnerRemovesTheFolder) {
  std::optional<TaskMetaDirGuard> moved;
  {
    TaskMetaDirGuard guard(root_ / "meta");
    // The moved-from guard is destroyed at the brace and must leave the folder in place.
    moved.emplace(std::move(guard));
  }
  EXPECT_TRUE(fs::exists(root_ / "meta" / "info.json"));
  moved.reset();
  EXPECT_FALSE(fs::exists(root_ / "meta"));
}

TEST_F(MetaDirGuardTest, AssigningOverAGuardDisposesOfItsFolder) {
  fs::create_directories(root_ / "other");
  TaskMetaDirGuard guard(root_ / "meta");
  guard = TaskMetaDirGuard(root_ / "other");
  EXPECT_FALSE(fs::exists(root_ / "meta"));
  EXPECT_TRUE(fs::exists(root_ / "other"));
}

// Only the folder that stood at the path when the guard was made goes: not what a link there
// leads to, nor a folder put in its place later.
TEST_F(MetaDirGuardTest, OnlyTheFolderThatWasThereWhenTheGuardWasMadeGoes) {
  // A guard made on a link does not remove the link or the folder it leads to.
  fs::create_directory_symlink(root_ / "meta", root_ / "link");
  { TaskMetaDirGuard guard(root_ / "link"); }
  EXPECT_TRUE(fs::exists(root_ / "meta" / "info.json"));
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));

  {
    TaskMetaDirGuard guard(root_ / "meta");
    // The swap happens after construction, so the folder now at the path is not the one recorded.
    fs::rename(root_ / "meta", root_ / "moved");
    fs::create_directory_symlink(root_ / "moved", root_ / "meta");
  }
  EXPECT_TRUE(fs::exists(root_ / "moved" / "info.json"));
  EXPECT_TRUE(fs::is_symlink(root_ / "meta"));
}

}  // namespace
}  // namespace tesmar::tasks
