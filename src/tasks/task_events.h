#pragma once
// What the task engine tells the pages about a task: one "task-event" per change, in the
// task's order ("running", progress, then exactly one final state).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace tesmar::tasks {

enum class TaskPhase { Resolving, Downloading, Probing, Searching, Encoding, Muxing };

// "resolving", "downloading", "probing", "searching", "encoding", "muxing".
std::string_view task_phase_name(TaskPhase phase);

inline constexpr std::string_view kTaskRunning = "running";
inline constexpr std::string_view kTaskCancelled = "cancelled";
inline constexpr std::string_view kTaskFailed = "failed";
inline constexpr std::string_view kTaskSucceeded = "succeeded";

inline constexpr std::string_view kTaskEventName = "task-event";

struct TaskStateEvent {
  std::string id;
  std::string state;
};

struct TaskProgressEvent {
  std::string id;
  TaskPhase phase = TaskPhase::Downloading;
  double ratio = 0.0;
  std::optional<double> eta;    // seconds left
  std::optional<double> speed;  // bytes per second
};

// `info` and `est` are JSON objects; nlohmann::json keeps object members sorted by key, so they
// are written in ascending byte order of their keys whatever order they were set in.
struct TaskProbeEvent {
  std::string id;
  nlohmann::json info;
};

struct TaskEstimateEvent {
  std::string id;
  nlohmann::json est;
};

struct TaskDoneEvent {
  std::string id;
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<double> vmaf;
};

struct TaskErrorEvent {
  std::string id;
  std::string code;
  std::string hint;
  bool retryable = true;
};

using TaskEvent =
    std::variant<TaskStateEvent, TaskProgressEvent, TaskProbeEvent, TaskEstimateEvent, TaskDoneEvent, TaskErrorEvent>;

// Compact JSON: "type", "id", then the variant's fields in declaration order. Absent "eta",
// "speed" and "vmaf" are left out; floats that are not finite are written as null.
std::string serialize_task_event(const TaskEvent& event);

// One emission of "task-event". A failed emission writes
// "[orchestrator] failed to emit event: <shell's text>" to standard error and is dropped.
void emit_task_event(const shell::AppHandle& app, const TaskEvent& event);
void emit_task_state(const shell::AppHandle& app, const std::string& id, std::string_view state);

// The events the job policies send.
void emit_task_progress(const shell::AppHandle& app, const std::string& id, TaskPhase phase, double ratio,
                        std::optional<double> eta, std::optional<double> speed);
void emit_task_probe(const shell::AppHandle& app, const std::string& id, nlohmann::json info);
void emit_task_done(const shell::AppHandle& app, const std::string& id, const std::string& path, std::uint64_t bytes);
// Every error the engine reports may be retried.
void emit_task_error(const shell::AppHandle& app, const std::string& id, const std::string& code,
                     const std::string& hint);

}  // namespace tesmar::tasks
