#pragma once
// Task ids and the process-wide registry of running tasks, and of the helpers that run outside
// tasks, which the end of the application ends. The registry's mutex is the task engine's only
// lock; it is held for one short operation at a time and never while an event is emitted, a
// thread is started or a waiter sleeps.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/process.h"
#include "util/mark_on_unwind.h"
#include "util/result.h"

namespace tesmar::tasks {

// Numbers every task of this run, downloads and compressions alike; the first task gets 1.
extern std::atomic<std::uint64_t> task_counter;

// "{prefix}-{process id}-{n}", e.g. "dl-10236-1".
std::string next_task_id(std::string_view prefix);

inline constexpr std::string_view kRegistryPoisoned = "task registry poisoned";
inline constexpr std::string_view kApplicationEnding = "应用正在退出";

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

  // Registers a started task. Once the application is ending the task is refused and its child's
  // group ended: "应用正在退出". Also "task registry poisoned".
  Status add_task(const std::string& id, RunningTask task);

  // Held from a task's start until its waiter has cleaned up and reported.
  class Unfinished {
   public:
    explicit Unfinished(TaskRegistry& registry);
    Unfinished(Unfinished&& other) noexcept : registry_(std::exchange(other.registry_, nullptr)) {}
    Unfinished& operator=(Unfinished&&) = delete;
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;
    ~Unfinished();

   private:
    TaskRegistry* registry_;
  };

  // A helper that runs outside any task, by its process id, which must stay its own (unreaped)
  // until it is removed. Once the application is ending it is ended at once instead.
  void add_helper(std::uint32_t id);
  void remove_helper(std::uint32_t id);

  // Ends every task the way a cancellation does and every helper; from now on whatever starts is
  // ended at once. Then waits until no task is unfinished, or `limit` has passed.
  void end_all(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  bool ending_ = false;
  Tasks tasks_;
  std::set<std::uint32_t> helpers_;
  std::size_t unfinished_ = 0;
  std::condition_variable all_finished_;
};

// The one registry of the process, created on first use.
TaskRegistry& task_registry();

// A task whose helper has exited with 0 while the task puts its files in place: it stays in the
// registry, so that a cancel still reaches it, until it settles. Used by the task's waiter thread.
class FinishingTask {
 public:
  explicit FinishingTask(std::string id) : id_(std::move(id)) {}

  // Whether the task has been cancelled meanwhile, or the registry can no longer tell.
  bool cancelled() const;
  // Takes the task out of the registry unless it has been cancelled: from then on a cancel finds no
  // running task, and the files stay. false when it has been cancelled or the registry can no longer
  // tell; the task is then as it was. A task that is no longer registered counts as settled.
  bool settle();
  bool settled() const { return settled_; }

 private:
  std::string id_;
  bool settled_ = false;
};

// Flags the task as cancelled and kills its child; the task's waiter then reports "cancelled".
// Errors: "task registry poisoned", "no running task with id {id}",
// "failed to kill sidecar for {id}: {system text}" (the task stays flagged).
Status cancel_running_task(const std::string& id);

// For the end of the application: ends every task the way a cancellation does, and every helper
// run outside a task, refuses what starts later, and waits at most `limit` for the tasks' waiters
// to remove what their tasks left and to report "cancelled".
void end_all_tasks(std::chrono::milliseconds limit);

// Runs a helper to its end outside any task (FFprobe for a probe, FFmpeg for a card's picture), as
// platform::run_process_output does; ending all tasks ends it too.
Result<platform::ProcessOutput> run_helper_to_end(platform::ProcessCommand command,
                                                  std::optional<std::chrono::milliseconds> time_limit);

}  // namespace tesmar::tasks
