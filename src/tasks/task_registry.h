#pragma once
// Task ids and the process-wide registry of running tasks. The registry's mutex is the task
// engine's only lock; it is held for one short map operation at a time and never while an
// event is emitted, a thread is started or a waiter sleeps.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/process.h"
#include "util/mark_on_unwind.h"
#include "util/result.h"

namespace tesmar::tasks {

// Numbers every task of this run, downloads and compressions alike; the first task gets 1.
extern std::atomic<std::uint64_t> task_counter;

// "{prefix}-{process id}-{n}", e.g. "dl-10236-1".
std::string next_task_id(std::string_view prefix);

inline constexpr std::string_view kRegistryPoisoned = "task registry poisoned";

// One registered task. Its child belongs to the registry until the task's waiter removes it;
// dropping the entry closes the child's handles but never stops the process.
struct RunningTask {
  platform::ChildProcess child;
  bool cancelled = false;
};

class TaskRegistry {
 public:
  using Tasks = std::map<std::string, RunningTask, std::less<>>;

  // Runs `operation` on the tasks under the lock and gives back its result. Once an exception has
  // escaped an operation (it still reaches the caller) the registry stays poisoned: every later
  // call fails with "task registry poisoned" without running its operation.
  template <class Operation>
  auto with_tasks(Operation&& operation) -> Result<std::invoke_result_t<Operation&, Tasks&>> {
    using Value = std::invoke_result_t<Operation&, Tasks&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(std::string(kRegistryPoisoned));
    const MarkOnUnwind guard(poisoned_);
    if constexpr (std::is_void_v<Value>) {
      operation(tasks_);
      return {};
    } else {
      return Result<Value>(operation(tasks_));
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  Tasks tasks_;
};

// The one registry of the process, created on first use.
TaskRegistry& task_registry();

// Flags the task as cancelled and kills its child; the task's waiter then reports "cancelled".
// Errors: "task registry poisoned", "no running task with id {id}",
// "failed to kill sidecar for {id}: {system text}" (the task stays flagged).
Status cancel_running_task(const std::string& id);

}  // namespace tesmar::tasks
