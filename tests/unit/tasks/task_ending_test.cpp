// Ending every task is for good, so these cases get a process of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "support/scoped_test_env.h"
#include "task_test_support.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {
namespace {

namespace fs = std::filesystem;
using test::TaskTest;
using Story = std::vector<std::string>;
using namespace std::chrono_literals;

// A policy whose clean-up after a cancellation hangs until it is let go.
class HangingPolicy final : public TaskPolicy {
 public:
  // Takes a `shared_future` so that the single `let_go` promise in the test can release this
  // waiter once it is set.
  explicit HangingPolicy(std::shared_future<void> let_go) : let_go_(std::move(let_go)) {}
  void on_output_line(const shell::AppHandle&, const std::string&, const std::string&) override {}
  void on_failure(const shell::AppHandle&, const std::string&, const StderrTail&, std::int32_t) override {}
  TaskOutcome on_success(const shell::AppHandle&, const std::string&, FinishingTask&) override {
    return TaskOutcome::Succeeded;
  }
  // Blocks the cancellation clean-up until the test sets the promise, which is what makes
  // `end_all_tasks` wait until its limit for this task.
  void on_cancelled() override { let_go_.wait(); }

 private:
  std::shared_future<void> let_go_;
};

// Polls up to 500 times at 10 ms, about 5 s in all. It then checks once more, so a file that turns
// up during the last sleep still counts.
bool appears(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(path);
}

using EndingAllTasks = TaskTest;

// Starts three tasks and one helper, ends everything with a 500 ms limit, then shows that later
// starts and helpers are ended at once. The hanging task's own clean-up runs only after the
// promise is set.
TEST_F(EndingAllTasks, EndsTasksAndHelpersAsACancelDoesWaitsForTheirCleanUpAndEndsWhatStartsLater) {
  testing::TempDir marks;
  // The grandchild holds the task's output open: only ending the whole group lets the task end.
  auto holding = start({"hold", "60000", "outln", "ready", "sleep", "60000"});
  auto plain = start({"outln", "ready", "sleep", "60000"});
  ASSERT_TRUE(holding.status) << holding.status.error();
  ASSERT_TRUE(plain.status) << plain.status.error();
  std::promise<void> let_go;
  // This task is spawned directly rather than through `start`, so it has no `PolicyLog`; its end
  // is seen only through the recorded events.
  const std::string hanging_id = next_task_id("cz");
  ASSERT_TRUE(spawn_task(app_, hanging_id, test::child_command({"sleep", "60000"}),
                         std::make_unique<HangingPolicy>(let_go.get_future().share())));
  ASSERT_TRUE(holding.log->wait_for_line("ready"));
  ASSERT_TRUE(plain.log->wait_for_line("ready"));
  // The helper runs on its own thread because `run_helper_to_end` blocks until its child ends. The
  // child's "touch" marks that it has really started.
  auto helper = std::async(std::launch::async, [&] {
    return run_helper_to_end(test::child_command({"touch", (marks.path() / "helper").string(), "sleep", "60000"}),
                             std::nullopt);
  });
  // The mark must exist before `end_all_tasks` runs; otherwise the helper could start afterwards
  // and test the late path instead.
  ASSERT_TRUE(appears(marks.path() / "helper"));

  // The hanging clean-up holds the end up for no longer than the limit.
  end_all_tasks(500ms);

  // `destroyed` is true only if the policy is already gone when `end_all_tasks` returns, so the
  // end waited for each waiter. Exactly one cancellation means the policy did not clean up twice.
  for (const auto* task : {&holding, &plain}) {
    EXPECT_TRUE(task->log->destroyed) << task->id << " had not cleaned up when the end came";
    EXPECT_EQ(test::story_of(app_->events(), task->id), (Story{"running", "cancelled"}));
    EXPECT_EQ(task->log->cancellations, 1);
  }
  // The helper's sleep is 60 s, so returning within 10 s shows that the end stopped it.
  ASSERT_EQ(helper.wait_for(10s), std::future_status::ready);
  const auto ended = helper.get();
  ASSERT_TRUE(ended) << ended.error();
  // The exit code 128 + 9 rather than 0 shows that the helper was ended, not left to finish its
  // sleep.
  EXPECT_EQ(ended->exit_code, 128 + 9);

  // After the end, a new task is refused with the exiting error. Its policy is destroyed and no
  // event is sent for it, not even "running".
  auto late = start({"touch", (marks.path() / "late task").string(), "sleep", "60000"});
  ASSERT_FALSE(late.status);
  EXPECT_EQ(late.status.error(), "应用正在退出");
  EXPECT_TRUE(late.log->destroyed);
  EXPECT_TRUE(test::story_of(app_->events(), late.id).empty());
  // A helper started after the end is still run, but it is ended at once. It runs on this thread,
  // so this only returns because of that.
  const auto late_helper = run_helper_to_end(test::child_command({"sleep", "60000"}), std::nullopt);
  ASSERT_TRUE(late_helper) << late_helper.error();
  EXPECT_EQ(late_helper->exit_code, 128 + 9);

  // The promise is set only after every check above, so the hanging task reaches "cancelled" after
  // `end_all_tasks` has already returned.
  let_go.set_value();
  EXPECT_TRUE(app_->wait_for_events(
      [&](const std::vector<shell::RecordedEvent>& events) {
        return test::story_of(events, hanging_id) == Story{"running", "cancelled"};
      },
      10s));
}

}  // namespace
}  // namespace tesmar::tasks
