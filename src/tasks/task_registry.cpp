/*
 * Gives out task ids and keeps the process-wide registry. Every change and query of the map goes
 * through with_tasks under one mutex. A cancel flags a task and kills its child. FinishingTask
 * reads that flag and removes its entry once the task's files are in place. Unfinished counts the
 * tasks whose waiters have not yet cleaned up; end_all waits on that count. Helpers run outside
 * tasks are kept by process id so that end_all can end them too.
 */
#include "tasks/task_registry.h"

namespace tesmar::tasks {

std::atomic<std::uint64_t> task_counter{0};

std::string next_task_id(std::string_view prefix) {
  // fetch_add returns the value before the increment, so the first call yields 1; the third call
  // with prefix "dl" in process 10236 gives "dl-10236-3".
  const std::uint64_t number = task_counter.fetch_add(1) + 1;
  return std::string(prefix) + "-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(number);
}

TaskRegistry& task_registry() {
  // Never destroyed: detached waiters may still reach for it while the process exits.
  static TaskRegistry* const registry = new TaskRegistry;
  return *registry;
}

Status cancel_running_task(const std::string& id) {
  auto cancelled = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) -> Status {
    const auto found = tasks.find(id);
    if (found == tasks.end()) return fail("no running task with id " + id);
    // The flag is set before the kill, so the waiter reports the task as cancelled even when
    // terminating fails.
    found->second.cancelled = true;
    if (auto killed = found->second.child.terminate(); !killed) {
      return fail("failed to kill sidecar for " + id + ": " + killed.error());
    }
    return {};
  });
  // The outer failure means the registry is poisoned; otherwise the operation's own Status is
  // passed on.
  if (!cancelled) return fail(std::move(cancelled).error());
  return std::move(*cancelled);
}

bool FinishingTask::cancelled() const {
  if (settled_) return false;
  const auto flagged = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) {
    const auto found = tasks.find(id_);
    return found != tasks.end() && found->second.cancelled;
  });
  // An empty result (poisoned registry) counts as cancelled, and a missing entry as not cancelled.
  return !flagged || *flagged;
}

bool FinishingTask::settle() {
  if (settled_) return true;
  const auto taken = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) {
    const auto found = tasks.find(id_);
    // A missing entry counts as settled. A flagged one stays, so the waiter can still report the
    // cancel.
    if (found == tasks.end()) return true;
    if (found->second.cancelled) return false;
    tasks.erase(found);
    return true;
  });
  settled_ = taken && *taken;
  return settled_;
}

Status TaskRegistry::add_task(const std::string& id, RunningTask task) {
  auto added = with_tasks([&](Tasks& tasks) -> Status {
    // The check sits under the same lock with which end_all sets ending_, so a task is either
    // registered before end_all kills it or refused here.
    if (ending_) {
      (void)task.child.terminate();
      return fail(std::string(kApplicationEnding));
    }
    tasks.emplace(id, std::move(task));
    return {};
  });
  if (!added) return fail(std::move(added).error());
  return std::move(*added);
}

TaskRegistry::Unfinished::Unfinished(TaskRegistry& registry) : registry_(&registry) {
  const std::lock_guard lock(registry.mutex_);
  // The count is kept under mutex_ because end_all waits on it while holding that lock.
  ++registry.unfinished_;
}

TaskRegistry::Unfinished::~Unfinished() {
  // A moved-from holder has no registry, so each construction is undone exactly once; reaching
  // zero wakes end_all.
  if (registry_ == nullptr) return;
  const std::lock_guard lock(registry_->mutex_);
  if (--registry_->unfinished_ == 0) registry_->all_finished_.notify_all();
}

void TaskRegistry::add_helper(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  if (ending_) {
    (void)platform::end_process_group(id);
  } else {
    helpers_.insert(id);
  }
}

void TaskRegistry::remove_helper(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  helpers_.erase(id);
}

void TaskRegistry::end_all(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ending_ = true;
  // A poisoned map may be half-written; the helpers and the count are not part of it.
  if (!poisoned_) {
    for (auto& [id, task] : tasks_) {
      task.cancelled = true;
      (void)task.child.terminate();
    }
  }
  for (const std::uint32_t helper : helpers_) (void)platform::end_process_group(helper);
  // wait_for releases the lock while it sleeps, so waiters can take it and decrement the count; it
  // returns after `limit` in any case.
  all_finished_.wait_for(lock, limit, [&] { return unfinished_ == 0; });
}

void end_all_tasks(std::chrono::milliseconds limit) { task_registry().end_all(limit); }

Result<platform::ProcessOutput> run_helper_to_end(platform::ProcessCommand command,
                                                  std::optional<std::chrono::milliseconds> time_limit) {
  TaskRegistry& registry = task_registry();
  // The calling thread waits for it to end, so it outlives the helper.
  command.ends_with_starter = true;
  // The callbacks keep the helper's id in the set only while it runs, so end_all reaches only live
  // helpers.
  const platform::ChildWatch watch{.started = [&](std::uint32_t id) { registry.add_helper(id); },
                                   .ending = [&](std::uint32_t id) { registry.remove_helper(id); }};
  return platform::run_process_output(std::move(command), time_limit, &watch);
}

}  // namespace tesmar::tasks
