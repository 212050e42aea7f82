#include <gtest/gtest.h>

#include <stdexcept>

#include "task_test_support.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {
namespace {

using test::TaskTest;
using Story = std::vector<std::string>;

using PoisonedRegistry = TaskTest;

// One case: once poisoned, the registry stays poisoned for the rest of the process.
TEST_F(PoisonedRegistry, SilencesRunningTasksAndRefusesStartsAndCancellations) {
  auto running = start({"outln", "ready", "sleep", "200"});
  ASSERT_TRUE(running.status) << running.status.error();
  ASSERT_TRUE(running.log->wait_for_line("ready"));

  EXPECT_THROW(
      {
        auto ignored = task_registry().with_tasks([](TaskRegistry::Tasks&) { throw std::runtime_error("boom"); });
        (void)ignored;
      },
      std::runtime_error);

  // The waiter of the running task sends no outcome at all.
  EXPECT_EQ(finish(running), Story{"running"});

  auto refused = start({"exit", "0"});
  ASSERT_FALSE(refused.status);
  EXPECT_EQ(refused.status.error(), "task registry poisoned");
  EXPECT_TRUE(refused.log->destroyed);
  EXPECT_TRUE(test::story_of(app_->events(), refused.id).empty());

  const auto cancelled = cancel_running_task(running.id);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), "task registry poisoned");

  auto later = task_registry().with_tasks([](TaskRegistry::Tasks& tasks) { return tasks.size(); });
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "task registry poisoned");
}

}  // namespace
}  // namespace tesmar::tasks
