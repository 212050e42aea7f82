#include "tasks/task_spawn.h"

#include <future>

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
  // The helper is started by the task's waiter, the one thread that runs until the helper has
  // ended: it dies with that thread, and so with the application however that ends, but never
  // with a thread of a pool that ends while it runs.
  command.ends_with_starter = true;

  std::promise<Status> start;
  std::future<Status> started = start.get_future();
  spawn_detached_thread([unfinished = std::move(unfinished), start = std::move(start), app = std::move(app),
                         id = std::move(id), command = std::move(command), policy = std::move(policy),
                         record = std::move(record)]() mutable {
    // The record goes once the policy has cleaned up, and the task counts as finished after that.
    const TaskRegistry::Unfinished held = std::move(unfinished);
    LeftoverRecord kept = std::move(record);
    // On a refusal the task's folders go, then its record, and only then does the start answer.
    const auto refuse = [&](std::string error) {
      policy.reset();
      kept = LeftoverRecord();
      start.set_value(fail(std::move(error)));
    };
    auto child = platform::spawn_process(command);
    if (!child) return refuse("failed to spawn sidecar: " + child.error());
    if (const auto helper = platform::running_process_stamp(child->id())) kept.add_helper(*helper);
    LineReceiver receiver = spawn_output_readers(child->take_stdout(), child->take_stderr());
    if (auto registered = task_registry().add_task(id, RunningTask{std::move(*child), false}); !registered) {
      return refuse(std::move(registered).error());
    }
    emit_task_state(app, id, kTaskRunning);
    start.set_value({});
    supervise_task(std::move(receiver), app, id, std::move(policy));
  });
  return started.get();
}

}  // namespace tesmar::tasks
