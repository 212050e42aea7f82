#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "shell/gtk/worker_pool.h"

namespace tesmar::shell::gtk {
namespace {

TEST(AsyncRuntime, WorkQueuedBehindBusyWorkersStillRuns) {
  auto release = std::make_shared<std::promise<void>>();
  const std::shared_future<void> released = release->get_future().share();
  WorkerPool pool(2, 8);
  for (int i = 0; i < 3; ++i) pool.post([released] { released.wait(); });

  std::promise<void> ran;
  pool.post([&ran] { ran.set_value(); });
  // The guard only keeps a broken pool from hanging the test.
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  release->set_value();
}

}  // namespace
}  // namespace tesmar::shell::gtk
