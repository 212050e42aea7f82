#include "tasks/task_waiter.h"

#include <chrono>
#include <optional>
#include <thread>

#include "tasks/task_events.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {
namespace {

constexpr std::size_t kExcerptLines = 6;
constexpr std::chrono::milliseconds kExitPollInterval{100};

// The child's exit code once it has exited; nothing when the registry can no longer tell
// (poisoned, or the task's entry gone).
std::optional<std::int32_t> wait_for_exit(const std::string& id) {
  for (;;) {
    bool registered = true;
    auto exited = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) -> std::optional<std::int32_t> {
      const auto found = tasks.find(id);
      if (found == tasks.end()) {
        registered = false;
        return std::nullopt;
      }
      // A failed query counts as still running and is asked again at the next step.
      auto status = found->second.child.try_wait();
      return status ? *status : std::nullopt;
    });
    if (!exited || !registered) return std::nullopt;
    if (*exited) return *exited;
    std::this_thread::sleep_for(kExitPollInterval);
  }
}

// Removes the task; gives its cancelled flag, or nothing when the registry is poisoned or the
// entry is gone.
std::optional<bool> remove_task(const std::string& id) {
  auto removed = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) -> std::optional<bool> {
    auto entry = tasks.extract(id);
    if (entry.empty()) return std::nullopt;
    return entry.mapped().cancelled;
  });
  if (!removed) return std::nullopt;
  return *removed;
}

// The end of a task whose helper exited with 0: it stays cancellable while the policy places its
// files.
void finish_task(const shell::AppHandle& app, const std::string& id, TaskPolicy& policy) {
  FinishingTask task(id);
  const TaskOutcome outcome = task.cancelled() ? TaskOutcome::Cancelled : policy.on_success(app, id, task);
  if (!task.settled() && !remove_task(id)) return;
  switch (outcome) {
    case TaskOutcome::Succeeded:
      emit_task_state(app, id, kTaskSucceeded);
      break;
    case TaskOutcome::Failed:
      emit_task_state(app, id, kTaskFailed);
      break;
    case TaskOutcome::Cancelled:
      policy.on_cancelled();
      emit_task_state(app, id, kTaskCancelled);
      break;
  }
}

}  // namespace

void StderrTail::push(std::string_view line) {
  // The oldest line's storage takes the new one: a chatty helper costs no allocation per line.
  std::string slot;
  if (lines_.size() == kCapacity) {
    slot = std::move(lines_.front());
    lines_.pop_front();
  }
  slot.assign(line);
  lines_.push_back(std::move(slot));
}

std::string excerpt(const StderrTail& tail) {
  const auto& lines = tail.lines();
  std::string joined;
  const std::size_t first = lines.size() > kExcerptLines ? lines.size() - kExcerptLines : 0;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

std::string sidecar_exit_code(std::int32_t exit_code) { return "sidecar-exit-" + std::to_string(exit_code); }

std::string failure_hint(std::string excerpt) {
  return excerpt.empty() ? std::string(kNoStderrHint) : std::move(excerpt);
}

void emit_sidecar_failure(const shell::AppHandle& app, const std::string& id, const StderrTail& tail,
                          std::int32_t exit_code) {
  emit_task_error(app, id, sidecar_exit_code(exit_code), failure_hint(excerpt(tail)));
}

void emit_output_missing(const shell::AppHandle& app, const std::string& id) {
  emit_task_error(app, id, "output-missing", "进程成功退出，但没有找到输出文件");
}

void emit_output_save_failed(const shell::AppHandle& app, const std::string& id, const std::string& hint) {
  emit_task_error(app, id, "output-save-failed", hint);
}

void supervise_task(LineReceiver receiver, const shell::AppHandle& app, const std::string& id,
                    std::unique_ptr<TaskPolicy> policy) {
  StderrTail tail;
  while (auto line = receiver.receive()) {
    if (line->stream == OutputStream::Stderr) tail.push(line->text);
    policy->on_output_line(app, id, line->text);
  }

  const std::optional<std::int32_t> exit_code = wait_for_exit(id);
  if (!exit_code) return;
  if (*exit_code == 0) return finish_task(app, id, *policy);
  const std::optional<bool> cancelled = remove_task(id);
  if (!cancelled) return;

  if (*cancelled) {
    policy->on_cancelled();
    emit_task_state(app, id, kTaskCancelled);
  } else {
    policy->on_failure(app, id, tail, *exit_code);
    emit_task_state(app, id, kTaskFailed);
  }
}

}  // namespace tesmar::tasks
