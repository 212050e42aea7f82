/*
 * Covers the shared id sequence and `cancel_running_task`. It looks at an unknown id, a running
 * task, two cancels before the entry goes, a cancel once it has gone, and a cancel that arrives
 * after a clean exit but before removal. Tasks are real children started through `TaskTest`, and
 * the outcome is read from each task's recorded story.
 */
#include <gtest/gtest.h>

#include <thread>

#include "task_test_support.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {
namespace {

using test::TaskTest;
using namespace std::chrono_literals;

// Ids are the prefix, the process id and one counter shared by every prefix. For example, with the
// counter at 41, the calls give "dl-<pid>-42" and then "cz-<pid>-43". This assumes no other thread
// takes an id in between.
TEST(NextTaskId, PrefixProcessIdAndOneSharedSequence) {
  const std::string pid = std::to_string(platform::current_process_id());
  const std::uint64_t before = task_counter.load();
  EXPECT_EQ(next_task_id("dl"), "dl-" + pid + "-" + std::to_string(before + 1));
  EXPECT_EQ(next_task_id("cz"), "cz-" + pid + "-" + std::to_string(before + 2));
}

TEST(CancelRunningTask, AnUnknownIdIsNoRunningTask) {
  // An id that was never registered is refused with an error naming it, rather than treated as
  // already cancelled.
  const auto cancelled = cancel_running_task("dl-1-999");
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "no running task with id dl-1-999");
}

using CancelTask = TaskTest;

// The progress line comes out before "ready", so "progress" appears in the story before
// "cancelled". Neither on_success nor on_failure runs.
TEST_F(CancelTask, ARunningTaskEndsWithCancelledOnly) {
  auto task = start({"outln", "progress 0.5", "outln", "ready", "sleep", "10000"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  ASSERT_TRUE(cancel_running_task(task.id));
  EXPECT_EQ(finish(task), (std::vector<std::string>{"running", "progress", "cancelled"}));
  EXPECT_EQ(task.log->successes, 0);
  EXPECT_TRUE(task.log->failures.empty());
}

// "hold 400" keeps a grandchild holding the output, so the entry is still registered when the
// second cancel comes and both succeed. There is still only one "cancelled" state.
TEST_F(CancelTask, TwiceBeforeRemovalSucceedsBothTimesAndAfterRemovalFindsNoTask) {
  // The grandchild keeps the output open, so the entry stays while both cancellations come in.
  auto task = start({"hold", "400", "outln", "ready", "sleep", "10000"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  EXPECT_TRUE(cancel_running_task(task.id));
  EXPECT_TRUE(cancel_running_task(task.id));
  EXPECT_EQ(finish(task), (std::vector<std::string>{"running", "cancelled"}));
  // Once the waiter has finished, the entry is removed, so a third cancel gets the unknown-id
  // error.
  const auto late = cancel_running_task(task.id);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "no running task with id " + task.id);
}

// Shows that a cancel that lands between a zero exit and the entry's removal wins: the task ends
// cancelled and `on_success` never runs.
TEST_F(CancelTask, CancelledAfterASuccessfulExitButBeforeRemovalEndsCancelled) {
  // The grandchild holds the output long enough for a loaded machine to see the exit first.
  auto task = start({"hold", "3000", "outln", "ready", "exit", "0"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  // Wait until the child has exited with 0 while its output is still held open.
  std::optional<std::int32_t> exit_code;
  // Polls up to 400 times at 5 ms, about 2 s, calling `try_wait` under the registry lock. An entry
  // that has already gone yields -1, which fails the check for 0 below.
  for (int attempt = 0; attempt < 400 && !exit_code; ++attempt) {
    auto status = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) {
      const auto entry = tasks.find(task.id);
      if (entry == tasks.end()) return std::optional<std::int32_t>(-1);
      auto polled = entry->second.child.try_wait();
      return polled ? *polled : std::nullopt;
    });
    ASSERT_TRUE(status);
    exit_code = *status;
    if (!exit_code) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(exit_code, 0);
  // The child has exited with 0, but its output is still held, so the entry is still present and
  // the cancel finds it.
  ASSERT_TRUE(cancel_running_task(task.id));
  EXPECT_EQ(finish(task), (std::vector<std::string>{"running", "cancelled"}));
  EXPECT_EQ(task.log->successes, 0);
}

}  // namespace
}  // namespace tesmar::tasks
