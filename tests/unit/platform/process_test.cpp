/*
 * Tests starting and controlling child processes. run_process_output runs a command to its end,
 * capturing both streams and the exit code, with an optional time limit and watch callbacks.
 * spawn_process returns a ChildProcess that can be polled, waited on, terminated, or have its
 * piped streams taken. Each test runs the test child program, whose arguments are a sequence of
 * word commands such as out, sleep and exit. A death by signal is reported as 128 plus the signal
 * number.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/process.h"
#include "support/scoped_test_env.h"
#include "support/test_child.h"

namespace tesmar::platform {
namespace {

using testing::test_child_path;

// The arguments are the test child's script, and the other ProcessCommand fields keep their
// defaults.
ProcessCommand child(std::vector<std::string> args) {
  ProcessCommand command;
  command.program = test_child_path();
  command.args = std::move(args);
  return command;
}

TEST(RunProcessOutput, CapturesBothStreamsAndTheExitCode) {
  // out writes without a newline, errln adds one, and exit 3 sets the code.
  auto output = run_process_output(child({"out", "hello", "errln", "oops", "exit", "3"}));
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 3);
  EXPECT_EQ(output->stdout_bytes, "hello");
  EXPECT_EQ(output->stderr_bytes, "oops\n");
}

TEST(RunProcessOutput, StandardInputIsTheNullDevice) {
  auto output = run_process_output(child({"stdin"}));
  ASSERT_TRUE(output);
  // The child echoes what it read from stdin in brackets, and [] shows the null device gave
  // nothing.
  EXPECT_EQ(output->stdout_bytes, "[]\n");
}

TEST(RunProcessOutput, ArgumentsArePassedAsGiven) {
  // Quotes, $HOME, ; and | arrive unchanged, so no shell interprets the argument.
  auto output = run_process_output(child({"out", "a b \"c\" $HOME ; | 视频"}));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "a b \"c\" $HOME ; | 视频");
}

TEST(RunProcessOutput, LargeOutputOnBothStreamsDoesNotBlock) {
  auto output = run_process_output(child({"big", "3000000", "bigerr", "200000", "big", "10"}));
  ASSERT_TRUE(output);
  // Each big N writes N+1 bytes: 3,000,001 plus 11 on stdout, and 200,001 on stderr. Amounts this
  // large fill a pipe, so a runner that drained only one stream at a time would stall.
  EXPECT_EQ(output->stdout_bytes.size(), 3000001u + 11u);
  EXPECT_EQ(output->stderr_bytes.size(), 200001u);
}

TEST(RunProcessOutput, ExtraEnvironmentIsAddedOverTheInheritedOne) {
  setenv("TESMAR_INHERITED", "kept", 1);
  setenv("PYTHONUTF8", "0", 1);
  auto command = child({"env", "TESMAR_INHERITED", "env", "PYTHONUTF8", "env", "PYTHONIOENCODING"});
  // The extra entries override the inherited PYTHONUTF8=0 and add PYTHONIOENCODING.
  // TESMAR_INHERITED is passed through untouched.
  command.extra_env = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
  auto output = run_process_output(command);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "kept\n1\nutf-8\n");
}

TEST(RunProcessOutput, MissingProgramFailsWithTheSystemText) {
  ProcessCommand command;
  command.program = "/nonexistent/tesmar-helper";
  auto output = run_process_output(command);
  ASSERT_FALSE(output);
  // A failed start reports the system text in os_error_text form.
  EXPECT_EQ(output.error(), "No such file or directory (os error 2)");
}

// The working folder is the open folder itself: a folder put at its name later is not the one.
TEST(RunProcessOutput, AChildStartsInItsWorkingFolderFoundFromTheParentsOwn) {
  testing::TempDir parent, working;
  // The current folder becomes parent, so the relative program name resolves there rather than in
  // the working folder.
  testing::ScopedCurrentDir in_parent(parent.path());
  std::filesystem::copy_file(test_child_path(), parent.path() / "child");
  const auto folder = OpenFolder::open(working.path());
  ASSERT_TRUE(folder);
  // The opened folder is moved, and a fresh one takes its old name. The child must follow the
  // descriptor to the moved folder.
  std::filesystem::rename(working.path(), parent.path() / "moved");
  std::filesystem::create_directory(working.path());
  ProcessCommand command;
  command.program = "child";  // relative to the parent's folder
  // $HOME-~ is created by that exact name, showing no expansion happens.
  command.args = {"touch", "made-here", "touch", "$HOME-~"};
  command.working_folder = folder->descriptor();
  auto output = run_process_output(command);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 0) << output->stderr_bytes;
  EXPECT_TRUE(std::filesystem::exists(parent.path() / "moved" / "made-here"));
  EXPECT_TRUE(std::filesystem::exists(parent.path() / "moved" / "$HOME-~"));
  // Nothing lands in the folder that now holds the old name.
  EXPECT_TRUE(std::filesystem::is_empty(working.path()));
  EXPECT_FALSE(std::filesystem::exists(parent.path() / "made-here"));
}

// A helper that ends with its starter goes when the thread that started it ends (here a thread of
// its own; in the application, whatever ends it); any other runs on.
TEST(ChildProcess, OneThatEndsWithItsStarterIsKilledWhenTheStartingThreadEnds) {
  for (const bool ends_with_starter : {true, false}) {
    SCOPED_TRACE(ends_with_starter);
    std::optional<ChildProcess> started;
    // The thread is joined before any check, so its end has already happened when the child's fate
    // is examined.
    std::thread([&] {
      auto command = child({"sleep", "60000"});
      command.ends_with_starter = ends_with_starter;
      auto spawned = spawn_process(command);
      if (spawned) started.emplace(std::move(*spawned));
    }).join();
    ASSERT_TRUE(started);
    if (ends_with_starter) {
      // 128 + 9 is death by SIGKILL, which is also what terminate produces in the other branch.
      EXPECT_EQ(started->wait().value(), 128 + 9);
    } else {
      // try_wait holds no value while the child still runs.
      EXPECT_FALSE(started->try_wait().value().has_value());
      EXPECT_TRUE(started->terminate());
      EXPECT_EQ(started->wait().value(), 128 + 9);
    }
  }
}

TEST(ChildProcess, ExitStatusCanBeQueriedWithoutWaiting) {
  auto started = spawn_process(child({"sleep", "300", "exit", "7"}));
  ASSERT_TRUE(started);
  auto first = started->try_wait();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->has_value());
  std::optional<std::int32_t> code;
  // Polls for up to 200 × 20 ms = 4 s for the child, which exits after about 300 ms.
  for (int i = 0; i < 200 && !code; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    code = started->try_wait().value();
  }
  EXPECT_EQ(code, 7);
  EXPECT_EQ(started->try_wait().value(), 7);  // asking again keeps the answer
}

TEST(ChildProcess, TerminateEndsItAndReportsTheSignal) {
  auto started = spawn_process(child({"sleep", "60000"}));
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->terminate());
  EXPECT_EQ(started->wait().value(), 128 + 9);
  // Terminating a child that has already been reaped still reports success.
  EXPECT_TRUE(started->terminate());  // already exited: still success
}

// True when the pipe reaches its end within the guard time (its last writer has gone).
bool ends_within(PipeReader& reader, std::chrono::seconds guard) {
  const auto deadline = std::chrono::steady_clock::now() + guard;
  char buffer[256];
  for (;;) {
    // The remaining time is recomputed each pass, so poll never waits past the deadline.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{reader.native_fd(), POLLIN, 0};
    // A timeout or an interrupted poll loops back to recheck the deadline.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    auto got = reader.read(buffer, sizeof buffer);
    // A read error or zero bytes means every writer has closed the pipe.
    if (!got || *got == 0) return true;
  }
}

TEST(ChildProcess, TerminateAlsoEndsWhatTheChildStarted) {
  // The grandchild would hold both streams open for a minute.
  auto command = child({"hold", "60000", "outln", "ready", "sleep", "60000"});
  command.pipe_stdout = true;
  auto started = spawn_process(command);
  ASSERT_TRUE(started);
  auto out = started->take_stdout();
  // "ready\n" is 6 bytes, so a full read means the line arrived.
  char ready[6] = {};
  ASSERT_EQ(out->read(ready, sizeof ready).value(), 6u) << "the grandchild exists";
  EXPECT_TRUE(started->terminate());
  EXPECT_EQ(started->wait().value(), 128 + 9);
  // The pipe can only end if terminate also killed the grandchild holding it.
  EXPECT_TRUE(ends_within(*out, std::chrono::seconds(20))) << "the grandchild still holds the stream";
}

TEST(ChildProcess, InheritsOnlyTheThreeStandardDescriptors) {
  // Opened without close-on-exec, as libraries and other threads do.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GT(stray, 2);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  auto output = run_process_output(child({"fds"}));
  close(stray);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_TRUE(output) << output.error();
  // The fds command prints the descriptors the child has open.
  EXPECT_EQ(output->stdout_bytes, "0 1 2\n");
}

TEST(ChildProcess, KeepsTheDescriptorsItIsPassedUnderTheirNumbersAndNoOthers) {
  const int stray = open("/dev/null", O_RDONLY);
  // passed has close-on-exec set, yet it reaches the child under the same number because it is
  // listed in passed_descriptors. stray does not reach the child.
  const int passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GT(stray, 2);
  ASSERT_GT(passed, 2);
  ProcessCommand command = child({"fds"});
  command.passed_descriptors = {passed};
  auto output = run_process_output(command);
  close(stray);
  close(passed);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->stdout_bytes, "0 1 2 " + std::to_string(passed) + "\n");
  // The standard three are the child's own.
  command.passed_descriptors = {STDERR_FILENO};
  EXPECT_EQ(run_process_output(command).error(), "Bad file descriptor (os error 9)");
}

TEST(RunProcessOutput, TimeLimitEndsTheChildAndWhatHoldsItsStreams) {
  // hold keeps the streams open, so after 300 ms the limit must kill both the child and what holds
  // its streams for the run to return. Output written before the kill is kept.
  auto output = run_process_output(child({"outln", "started", "hold", "60000", "sleep", "60000"}),
                                   std::chrono::milliseconds(300));
  ASSERT_TRUE(output) << output.error();
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->exit_code, 128 + 9);
  EXPECT_EQ(output->stdout_bytes, "started\n");
}

TEST(RunProcessOutput, AChildWithinItsTimeLimitRunsToItsEnd) {
  // The 60 s limit is far above the 50 ms sleep, so the run is not marked as timed out.
  auto output = run_process_output(child({"sleep", "50", "out", "done", "exit", "4"}), std::chrono::seconds(60));
  ASSERT_TRUE(output) << output.error();
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->exit_code, 4);
  EXPECT_EQ(output->stdout_bytes, "done");
}

TEST(ChildProcess, DeathBySignalReports128PlusSignal) {
  auto started = spawn_process(child({"signal", "15"}));
  ASSERT_TRUE(started);
  // 128 + 15 is SIGTERM.
  EXPECT_EQ(started->wait().value(), 128 + 15);
}

TEST(ChildProcess, PipedStreamsAreReadUntilTheyEnd) {
  auto command = child({"outln", "one", "errln", "two"});
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  auto started = spawn_process(command);
  ASSERT_TRUE(started);
  auto read_all = [](PipeReader reader) {
    std::string all;
    char buffer[8];
    for (;;) {
      auto got = reader.read(buffer, sizeof buffer);
      if (!got || *got == 0) return all;
      all.append(buffer, *got);
    }
  };
  auto out = started->take_stdout();
  auto err = started->take_stderr();
  ASSERT_TRUE(out && err);
  // Each stream can be taken once, so a second take yields nothing.
  EXPECT_FALSE(started->take_stdout());
  EXPECT_EQ(read_all(std::move(*out)), "one\n");
  EXPECT_EQ(read_all(std::move(*err)), "two\n");
  EXPECT_EQ(started->wait().value(), 0);
}

TEST(ChildProcess, IdsAreProcessIds) {
  // Greater than 1, because this test process is not the system's first process.
  EXPECT_GT(current_process_id(), 1u);
  auto started = spawn_process(child({}));
  ASSERT_TRUE(started);
  EXPECT_NE(started->id(), current_process_id());
  EXPECT_EQ(started->wait().value(), 0);
}

// A stamp tells the very process: the one that runs has it, one that has ended (even before its
// status is read) runs no more, and a stamp with another start is another process of that id.
TEST(ProcessStamp, NamesTheRunningProcessAndNoOtherOfItsId) {
  const auto own = running_process_stamp(current_process_id());
  ASSERT_TRUE(own);
  EXPECT_TRUE(process_runs(*own));
  // A stamp pairs the id with a start value and a boot value. Changing either names another
  // process.
  EXPECT_FALSE(own->boot.empty());

  auto started = spawn_process(child({"sleep", "60000"}));
  ASSERT_TRUE(started);
  const auto stamp = running_process_stamp(started->id());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->id, started->id());
  // The child was started after this process, so its start value is no smaller.
  EXPECT_GE(stamp->started, own->started);
  ProcessStamp later = *stamp;
  ++later.started;
  EXPECT_FALSE(process_runs(later)) << "another process that got the id";
  ProcessStamp other_boot = *stamp;
  other_boot.boot += "0";
  EXPECT_FALSE(process_runs(other_boot));

  ASSERT_TRUE(started->terminate());
  // wait_until_ended waits for the end without reaping. The child stays a zombie, which
  // running_process_stamp treats as not running.
  ASSERT_TRUE(started->wait_until_ended());
  EXPECT_FALSE(running_process_stamp(started->id())) << "ended, its status not yet read";
  EXPECT_FALSE(process_runs(*stamp));
  // wait still reaps the child afterwards and reports 128 + 9.
  EXPECT_EQ(started->wait().value(), 128 + 9);
}

// Whoever ends the child meanwhile may rely on its id: until `ending` has returned the child is
// not reaped, so its id and its group's id name nobody else.
TEST(RunProcessOutput, TheWatchHearsTheStartAndTheEndWhileTheIdIsStillTheChilds) {
  std::uint32_t started = 0;
  std::string state_at_end;
  const ChildWatch watch{.started = [&](std::uint32_t id) { started = id; },
                         .ending =
                             [&](std::uint32_t id) {
                               EXPECT_EQ(id, started);
                               // The state letter follows the last ')' and a space. rfind skips
                               // any ')' inside the command name.
                               std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
                               std::string text;
                               std::getline(stat, text);
                               state_at_end = text.substr(text.rfind(')') + 2, 1);
                             }};
  auto output = run_process_output(child({"outln", "hello", "exit", "4"}), std::nullopt, &watch);
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(output->exit_code, 4);
  EXPECT_NE(started, 0u);
  // Z means the child has ended but is not yet reaped, so its id cannot have been reused when
  // ending runs.
  EXPECT_EQ(state_at_end, "Z");
}

}  // namespace
}  // namespace tesmar::platform
