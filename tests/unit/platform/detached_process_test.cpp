/*
 * Checks own_command_line against the arguments GoogleTest saved from main. Also checks
 * start_detached, which starts a program without waiting and reports only whether it could start.
 * The helper child's touch command makes a marker file, which is polled up to 200 times at 25 ms
 * (five seconds). A missing program gives the system's error text with its errno number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "support/scoped_test_env.h"
#include "support/test_child.h"

namespace tesmar::platform {
namespace {

TEST(OwnCommandLine, IsTheProgramAndTheArgumentsTheProcessWasStartedWith) {
  // What main received, as GoogleTest kept it.
  EXPECT_EQ(own_command_line(), ::testing::internal::GetArgvs());
}

TEST(StartDetached, TheProgramRunsWithItsArguments) {
  testing::TempDir dir;
  const auto marker = dir.path() / "started by detached program";
  ASSERT_TRUE(start_detached(testing::test_child_path(), {"touch", marker.string()}));
  for (int i = 0; i < 200 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(StartDetached, AProgramThatCannotStartFailsWithTheSystemText) {
  const Status started = start_detached("/nonexistent/tesmar-installer", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tesmar::platform
