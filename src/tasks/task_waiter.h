#pragma once
// The one waiter loop of every task. It feeds the child's output lines to the job's policy, keeps
// the last standard-error lines, waits for the child's exit, takes the task out of the registry
// (after a helper that succeeded, once the task's files are in place) and sends exactly one final
// state. What differs between jobs (what a line means, how a failure or a success is reported, what
// is cleaned up) is the job's `TaskPolicy`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "tasks/line_channel.h"
#include "tasks/task_registry.h"

namespace tesmar::tasks {

// The task's last standard-error lines, oldest first.
class StderrTail {
 public:
  static constexpr std::size_t kCapacity = 24;
  // Drops the oldest line when the tail is full.
  void push(std::string_view line);
  const std::deque<std::string>& lines() const { return lines_; }

 private:
  std::deque<std::string> lines_;
};

// The tail's last 6 lines, oldest first, joined with line feeds.
std::string excerpt(const StderrTail& tail);

inline constexpr std::string_view kNoStderrHint = "sidecar 失败且没有 stderr 输出";

// "sidecar-exit-{exit code}", the code in signed decimal.
std::string sidecar_exit_code(std::int32_t exit_code);

// The excerpt, or "sidecar 失败且没有 stderr 输出" when it is empty.
std::string failure_hint(std::string excerpt);

// The error event of a child that failed without a better explanation:
// code "sidecar-exit-{exit code}", hint `failure_hint(excerpt(tail))`, retryable.
void emit_sidecar_failure(const shell::AppHandle& app, const std::string& id, const StderrTail& tail,
                          std::int32_t exit_code);

// The error event of a child that exited with 0 but left no output:
// code "output-missing", hint "进程成功退出，但没有找到输出文件", retryable.
void emit_output_missing(const shell::AppHandle& app, const std::string& id);

// The error event of a finished output that could not take its place in the output folder:
// code "output-save-failed", the hint as given, retryable.
void emit_output_save_failed(const shell::AppHandle& app, const std::string& id, const std::string& hint);

// How a task whose helper exited with 0 ends.
enum class TaskOutcome { Succeeded, Failed, Cancelled };

// A job's part of a task. The waiter owns it from the task's start; destroying it disposes of the
// task's context (a download's metadata folder is removed), at the end of the waiter or after a
// failed start. A policy may dispose of parts of its context earlier on its own.
// Every call comes from the task's waiter thread, one at a time; none comes for a task that was
// cancelled, or whose registry entry could not be consulted, once the child has ended.
class TaskPolicy {
 public:
  virtual ~TaskPolicy() = default;

  // Every line of either stream, in arrival order (progress events come from here).
  virtual void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) = 0;

  // The child exited with a non-zero code: emit the error event; the waiter then sends "failed".
  virtual void on_failure(const shell::AppHandle& app, const std::string& id, const StderrTail& tail,
                          std::int32_t exit_code) = 0;

  // The child exited with 0: test the output, put it in place and emit what precedes the final
  // state ("probe", "done"; or an error such as "output-missing"). Until `task` settles, which the
  // policy makes it do as its files take their place, a cancel reaches the task; a policy that sees
  // it leaves nothing half-placed and answers Cancelled (on_cancelled follows). The waiter sends
  // "succeeded", "failed" or "cancelled" after the answer.
  virtual TaskOutcome on_success(const shell::AppHandle& app, const std::string& id, FinishingTask& task) = 0;

  // The task was cancelled, whatever the child's exit (or while its files were placed): remove what it left
  // half-written before the waiter sends "cancelled". Nothing is emitted here.
  virtual void on_cancelled() = 0;
};

// The waiter's body: returns once the task's final state has been sent (or nothing can be sent
// because the registry is poisoned or the task's entry is gone). The exit status is polled every
// 100 ms, and only after both output streams have closed.
void supervise_task(LineReceiver receiver, const shell::AppHandle& app, const std::string& id,
                    std::unique_ptr<TaskPolicy> policy);

}  // namespace tesmar::tasks
