#include "tasks/task_spawn.h"

#include "tasks/detached_thread.h"
#include "tasks/output_readers.h"
#include "tasks/task_events.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {

Status spawn_task(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                  std::unique_ptr<TaskPolicy> policy) {
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  // Python helpers write UTF-8 whatever the console's code page.
  command.extra_env.emplace_back("PYTHONUTF8", "1");
  command.extra_env.emplace_back("PYTHONIOENCODING", "utf-8");
  command.extra_env.emplace_back("PYTHONLEGACYWINDOWSSTDIO", "0");

  auto child = platform::spawn_process(command);
  if (!child) return fail("failed to spawn sidecar: " + child.error());
  LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());

  auto registered = task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) {
    tasks.emplace(id, RunningTask{std::move(*child), false});
  });
  if (!registered) return fail(std::move(registered).error());

  emit_task_state(app, id, kTaskRunning);
  spawn_detached_thread(
      [receiver = std::move(receiver), app = std::move(app), id = std::move(id), policy = std::move(policy)]() mutable {
        supervise_task(std::move(receiver), app, id, std::move(policy));
      });
  return {};
}

}  // namespace tesmar::tasks
