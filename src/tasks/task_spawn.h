#pragma once
// Starting a task: the child with both output pipes and the helper environment, its two pipe
// readers, its registry entry, "running", and its waiter.

#include <memory>
#include <string>

#include "platform/process.h"
#include "shell/shell.h"
#include "tasks/leftover_record.h"
#include "tasks/task_waiter.h"
#include "util/result.h"

namespace tesmar::tasks {

// Starts `command` as the task `id` and hands `policy` to the task's waiter. "running" is emitted
// before this returns. The command gets piped standard output and standard error and, on top of the
// inherited environment, PYTHONUTF8=1, PYTHONIOENCODING=utf-8 and PYTHONLEGACYWINDOWSSTDIO=0.
// The record of what the task may leave gets the helper's stamp and goes after the policy. The
// helper is killed when the application ends, however it ends.
// Errors: "failed to spawn sidecar: {system text}", "task registry poisoned", "应用正在退出" (the
// helper is ended again at once). On an error the policy is destroyed before this returns, nothing
// is registered and no event is emitted (after a poisoned registry the child is killed).
Status spawn_task(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                  std::unique_ptr<TaskPolicy> policy, LeftoverRecord record = {});

}  // namespace tesmar::tasks
