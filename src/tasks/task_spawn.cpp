#include "tasks/task_spawn.h"

#include "tasks/detached_thread.h"
#include "tasks/output_readers.h"
#include "tasks/task_events.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {

Status spawn_task(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                  std::unique_ptr<TaskPolicy> policy, LeftoverRecord record) {
  TaskRegistry::Unfinished unfinished(task_registry());
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  // Python helpers write UTF-8 whatever the console's code page.
  command.extra_env.emplace_back("PYTHONUTF8", "1");
  command.extra_env.emplace_back("PYTHONIOENCODING", "utf-8");
  command.extra_env.emplace_back("PYTHONLEGACYWINDOWSSTDIO", "0");

  // On a refusal the task's folders go, then its record, and only then is it finished.
  const auto refuse = [&](std::string error) -> Status {
    policy.reset();
    record = LeftoverRecord();
    return fail(std::move(error));
  };
  auto child = platform::spawn_process(command);
  if (!child) return refuse("failed to spawn sidecar: " + child.error());
  if (const auto helper = platform::running_process_stamp(child->id())) record.add_helper(*helper);
  LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());

  if (auto registered = task_registry().add_task(id, RunningTask{std::move(*child), false}); !registered) {
    return refuse(std::move(registered).error());
  }

  emit_task_state(app, id, kTaskRunning);
  spawn_detached_thread([unfinished = std::move(unfinished), receiver = std::move(receiver), app = std::move(app),
                         id = std::move(id), policy = std::move(policy), record = std::move(record)]() mutable {
    // The record goes once the policy has cleaned up, and the task counts as finished after that.
    const TaskRegistry::Unfinished held = std::move(unfinished);
    const LeftoverRecord kept = std::move(record);
    supervise_task(std::move(receiver), app, id, std::move(policy));
  });
  return {};
}

}  // namespace tesmar::tasks
