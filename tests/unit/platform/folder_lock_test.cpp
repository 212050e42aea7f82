/*
 * Checks FolderLock, an exclusive lock on a folder that is taken with a wait time and a stop
 * token. take returns an error when the folder cannot be locked at all. It returns an empty
 * optional when another holder keeps the lock past the wait or when the stop is requested. A held
 * lock lives on in a child process that was passed its descriptor.
 */
#include "platform/folder_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>

#include "platform/process.h"
#include "support/scoped_test_env.h"
#include "support/test_child.h"

namespace tesmar::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Whether the lock could be had right now.
bool free_now(const fs::path& folder) {
  // A zero wait and a stop source nobody stops make this a single try, so the answer reflects only
  // whether someone holds the lock now.
  auto taken = FolderLock::take(folder, milliseconds(0), std::stop_source().get_token());
  return taken && taken->has_value();
}

TEST(FolderLock, HasOneHolderAtATimeAndAChildThatIsPassedItHoldsItUntilItEnds) {
  testing::TempDir folder;
  std::stop_source going_on;
  auto held = FolderLock::take(folder.path(), milliseconds(0), going_on.get_token());
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(held->has_value());

  // Another waits for as long as it may, or until it is called off, then goes without it.
  auto waited = FolderLock::take(folder.path(), milliseconds(200), going_on.get_token());
  ASSERT_TRUE(waited);
  EXPECT_FALSE(waited->has_value());
  std::stop_source called_off;
  called_off.request_stop();
  auto stopped = FolderLock::take(folder.path(), std::chrono::hours(1), called_off.get_token());
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->has_value());

  ProcessCommand holder;
  holder.program = testing::test_child_path();
  holder.args = {"sleep", "60000"};
  // The child keeps the lock's descriptor under its own number, so the lock rests on the child's
  // copy as well as this one.
  holder.passed_descriptors = {(*held)->descriptor()};
  auto child = spawn_process(holder);
  ASSERT_TRUE(child) << child.error();
  // Dropping this process's hold leaves the lock held through the child's descriptor, which the
  // next check expects.
  held->reset();
  EXPECT_FALSE(free_now(folder.path())) << "the child lets go with this process";
  // Only after the child is killed and reaped is its descriptor closed, which frees the lock for
  // the final check.
  ASSERT_TRUE(child->terminate());
  (void)child->wait();
  EXPECT_TRUE(free_now(folder.path()));
}

TEST(FolderLock, TakesNoFolderThroughALinkAndNoMissingOne) {
  testing::TempDir base;
  fs::create_directory(base.path() / "folder");
  fs::create_directory_symlink(base.path() / "folder", base.path() / "link");
  // Both a symlink to a real folder and a path that does not exist must give an error, not an
  // empty optional.
  for (const char* name : {"link", "missing"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FolderLock::take(base.path() / name, milliseconds(0), std::stop_source().get_token()));
  }
}

}  // namespace
}  // namespace tesmar::platform
