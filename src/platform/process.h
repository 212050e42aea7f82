#pragma once
// Child processes: started hidden, with null standard input and optionally piped output. Each
// child leads a process group of its own (so ending it ends what it started too) and inherits no
// descriptor beyond the three standard ones and those it is passed.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tesmar::platform {

// How to start a helper. The child never gets a console window and reads from the null device.
struct ProcessCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added on top of the inherited environment, in this order.
  std::vector<std::pair<std::string, std::string>> extra_env;
  // Nothing inherited: extra_env is the child's whole environment.
  bool clean_env = false;
  // The child's file mode mask; this process's own when absent.
  std::optional<std::uint32_t> file_mode_mask;
  bool pipe_stdout = false;
  bool pipe_stderr = false;
  // The folder the child starts in, as the descriptor of an OpenFolder that stays open until the
  // child has started; the parent's when -1. A relative program path is still found from the
  // parent's folder.
  int working_folder = -1;
  // The child is killed when the thread that starts it ends: with this process, however it ends.
  // Only for a child that the starting thread outlives (see spawn_process). A child that changes
  // its effective user or group loses this (the system clears it then).
  bool ends_with_starter = false;
  // Descriptors of this process (none of the standard three) that the child keeps open under the
  // same numbers, and with them the locks held through them, for as long as it keeps them.
  std::vector<int> passed_descriptors;
};

// The read end of a child's output pipe. Move-only; closes on destruction.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Reads up to `size` bytes; 0 means the stream has ended. Interrupted reads are repeated.
  // The error is the system's text.
  Result<std::size_t> read(char* buffer, std::size_t size);

  // The descriptor, for waiting on several pipes at once.
  int native_fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A started child. Move-only. Dropping it closes what it holds but never stops the process.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const;

  std::optional<PipeReader> take_stdout() { return std::exchange(stdout_, std::nullopt); }
  std::optional<PipeReader> take_stderr() { return std::exchange(stderr_, std::nullopt); }

  // The exit code when the child has exited, nothing while it runs. A child ended by
  // signal N reports 128 + N.
  Result<std::optional<std::int32_t>> try_wait();

  // Blocks until the child has exited.
  Result<std::int32_t> wait();

  // Blocks until the child has ended but leaves it unreaped: until wait() or try_wait() its id
  // (and the id of the group it leads) names no other process.
  Status wait_until_ended();

  // Ends the child and every process of its group at once (a helper's own helpers go with it).
  // A child that has already exited counts as success.
  Status terminate();

 private:
  friend Result<ChildProcess> spawn_process(const ProcessCommand& command);
  pid_t pid_ = -1;
  std::optional<std::int32_t> exit_code_;
  std::optional<PipeReader> stdout_;
  std::optional<PipeReader> stderr_;
};

// Starts the command. The error is the system's text. A child that ends with its starter is
// killed as soon as the thread that called this ends (a thread that only waits for it outlives
// it), and does not start at all when this process has already gone by then.
Result<ChildProcess> spawn_process(const ProcessCommand& command);

// Ends the process group that `leader` leads, and with it what the leader started (SIGKILL); the
// leader alone when it has left its group. A group that is gone already counts as success. The
// caller makes sure that the id is still the one it means (an unreaped child, a checked stamp).
Status end_process_group(std::uint32_t leader);

// What tells a process from a later one that got the same id: when it started, counted from the
// boot of the system, and which boot that was.
struct ProcessStamp {
  std::uint32_t id = 0;
  std::uint64_t started = 0;  // in the system's clock ticks since boot
  std::string boot;
  bool operator==(const ProcessStamp&) const = default;
};

// The stamp of the process with this id while it runs (an ended process whose status nobody has
// read yet runs no more); nothing when none does or the system cannot tell.
std::optional<ProcessStamp> running_process_stamp(std::uint32_t id);

// Whether the very process of the stamp still runs, and not another one that got its id since.
bool process_runs(const ProcessStamp& stamp);

struct ProcessOutput {
  std::int32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
  // The time limit passed: the child's group was ended and the output is what came until then.
  bool timed_out = false;
};

// What run_process_output tells about its child, for whoever must be able to end it meanwhile:
// `started` once it runs, `ending` once it has ended but before its id is given back to the
// system. Between the two the id, and the group the child leads, are the child's.
struct ChildWatch {
  std::function<void(std::uint32_t id)> started;
  std::function<void(std::uint32_t id)> ending;
};

// Runs the command to its end, collecting both output streams (always piped). With a time limit,
// a child (or a process of its group holding the streams) still running when it passes is ended.
// The error is the system's text of a failed start.
Result<ProcessOutput> run_process_output(ProcessCommand command,
                                         std::optional<std::chrono::milliseconds> time_limit = std::nullopt,
                                         const ChildWatch* watch = nullptr);

std::uint32_t current_process_id();

// Whether this process runs with the administrator's rights (root).
bool running_as_administrator();

// The command line this process was started with, program path first.
std::vector<std::string> own_command_line();

// Starts a program that outlives this process: its own session, null standard input, none of
// our descriptors. Succeeds once the program runs; the error is the system's text.
Status start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace tesmar::platform
