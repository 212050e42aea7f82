#include "tasks/task_registry.h"

namespace tesmar::tasks {

std::atomic<std::uint64_t> task_counter{0};

std::string next_task_id(std::string_view prefix) {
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
    found->second.cancelled = true;
    if (auto killed = found->second.child.terminate(); !killed) {
      return fail("failed to kill sidecar for " + id + ": " + killed.error());
    }
    return {};
  });
  if (!cancelled) return fail(std::move(cancelled).error());
  return std::move(*cancelled);
}

}  // namespace tesmar::tasks
