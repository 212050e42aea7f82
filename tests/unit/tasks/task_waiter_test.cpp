/*
 * Checks how a spawned helper task reports itself through the events recorded by the headless app.
 * The pure helpers come first: StderrTail keeps a bounded window of stderr lines, and the failure
 * and missing-output emitters build error events from that window. The TaskTest fixture then
 * starts a child whose arguments script what it writes and how it ends, paired with a recording
 * policy. finish returns the task's story, which is the ordered list of event types for its id.
 * The tests cover success, failure, cancellation at several stages, registry removal, start
 * failure, failed emission and fifty tasks at once.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "task_test_support.h"
#include "tasks/task_registry.h"
#include "tasks/task_waiter.h"

namespace tesmar::tasks {
namespace {

using test::Outcome;
using test::TaskTest;
using Story = std::vector<std::string>;
using namespace std::chrono_literals;

// Builds "line first" through "line last" inclusive, so numbered_lines(7, 30) gives 24 strings,
// the count StderrTail is expected to keep.
std::vector<std::string> numbered_lines(int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

TEST(StderrTail, KeepsTheLast24Lines) {
  StderrTail tail;
  for (const auto& line : numbered_lines(1, 30)) tail.push(line);
  const auto& kept = tail.lines();
  EXPECT_EQ(std::vector<std::string>(kept.begin(), kept.end()), numbered_lines(7, 30));
}

// One row of the parameterised failure test: the stderr lines fed to the tail, the helper's exit
// code, and the error code and hint that the emitted event must carry.
struct FailureCase {
  const char* name;
  std::vector<std::string> stderr_lines;
  std::int32_t exit_code;
  std::string code;
  std::string hint;
};

// Lets gtest print a case by its name in failure messages instead of dumping the struct's bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SidecarFailure : public ::testing::TestWithParam<FailureCase> {};

// Exactly one event must be emitted, and its JSON must equal the serialised TaskErrorEvent with
// retryable set, so field order and escaping are compared as the serializer produces them.
TEST_P(SidecarFailure, ErrorEventHasTheExitCodeAndTheLastSixStderrLines) {
  auto app = std::make_shared<shell::HeadlessApp>();
  StderrTail tail;
  for (const auto& line : GetParam().stderr_lines) tail.push(line);
  emit_sidecar_failure(app, "cz-1-1", tail, GetParam().exit_code);
  const auto events = app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json,
            serialize_task_event(TaskErrorEvent{"cz-1-1", GetParam().code, GetParam().hint, true}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarFailure,
    ::testing::Values(FailureCase{"NoStderr", {}, 1, "sidecar-exit-1", "sidecar 失败且没有 stderr 输出"},
                      FailureCase{"OneEmptyLine", {""}, 1, "sidecar-exit-1", "sidecar 失败且没有 stderr 输出"},
                      FailureCase{"TwoEmptyLinesAreOneLineFeed", {"", ""}, 1, "sidecar-exit-1", "\n"},
                      FailureCase{"FewerThanSixLines", {"a", "b"}, 3, "sidecar-exit-3", "a\nb"},
                      FailureCase{"ThirtyLinesGiveLines25To30", numbered_lines(1, 30), 2, "sidecar-exit-2",
                                  joined(numbered_lines(25, 30))},
                      FailureCase{
                          "AccessViolationIsSignedDecimal", {"x"}, -1073741819, "sidecar-exit--1073741819", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Compared as literal JSON, which pins the key order type, id, code, hint, retryable and requires
// retryable to be true.
TEST(OutputMissing, IsARetryableErrorEvent) {
  auto app = std::make_shared<shell::HeadlessApp>();
  emit_output_missing(app, "cz-1-1");
  EXPECT_EQ(
      app->events().at(0).payload_json,
      R"({"type":"error","id":"cz-1-1","code":"output-missing","hint":"进程成功退出，但没有找到输出文件","retryable":true})");
}

using TaskOutcome = TaskTest;

// The story is read right after start, before finish: "running" must already be recorded, and the
// child's sleep keeps anything else from following it yet.
TEST_F(TaskOutcome, RunningIsEmittedBeforeTheStartReturns) {
  auto task = start({"sleep", "50"});
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(test::story_of(app_->events(), task.id), Story{"running"});
  finish(task);
}

// Two stdout progress lines become two progress events carrying their ratios. A stderr line that
// is not a progress line adds no event. A zero exit leads to probe, done and succeeded, and the
// policy's success hook runs once.
TEST_F(TaskOutcome, SuccessSendsTheProgressThenProbeDoneSucceeded) {
  auto task = start({"outln", "progress 0.25", "errln", "plain", "outln", "progress 0.75", "exit", "0"});
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(finish(task), (Story{"running", "progress", "progress", "probe", "done", "succeeded"}));
  EXPECT_EQ(task.log->successes, 1);
  const auto progress = test::payloads_of(*app_, task.id, "progress");
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].at("ratio"), 0.25);
  EXPECT_EQ(progress[1].at("ratio"), 0.75);
}

// Only the order within each stream is asserted, because stdout and stderr lines may interleave
// either way; o1 is never compared with e1.
TEST_F(TaskOutcome, EveryLineOfBothStreamsReachesThePolicyInStreamOrder) {
  auto task = start({"outln", "o1", "errln", "e1", "outln", "o2", "errln", "e2"});
  ASSERT_TRUE(task.status) << task.status.error();
  finish(task);
  auto lines = task.log->seen_lines();
  const auto position = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_LT(position("o1"), position("o2"));
  EXPECT_LT(position("e1"), position("e2"));
}

TEST_F(TaskOutcome, ANonZeroExitSendsErrorWithTheStderrExcerptThenFailed) {
  std::vector<std::string> args;
  for (const auto& line : numbered_lines(1, 30)) args.insert(args.end(), {"errln", line});
  args.insert(args.end(), {"exit", "2"});
  auto task = start(args);
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(finish(task), (Story{"running", "error", "failed"}));
  EXPECT_EQ(task.log->failures, std::vector<std::int32_t>{2});
  const auto errors = test::payloads_of(*app_, task.id, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("code"), "sidecar-exit-2");
  EXPECT_EQ(errors[0].at("hint"), joined(numbered_lines(25, 30)));
}

// A progress line on stderr both moves progress and stays in the tail, so it becomes the whole
// hint. A child killed by signal 9 is reported with code 137, that is 128 + 9.
TEST_F(TaskOutcome, AStderrProgressLineMovesProgressAndEntersTheTail) {
  auto task = start({"errln", "progress 0.3", "signal", "9"});
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(finish(task), (Story{"running", "progress", "error", "failed"}));
  const auto errors = test::payloads_of(*app_, task.id, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("code"), "sidecar-exit-137");
  EXPECT_EQ(errors[0].at("hint"), "progress 0.3");
}

// A zero exit whose policy finds no output file ends as error output-missing and then failed, with
// no probe or done.
TEST_F(TaskOutcome, MissingOutputSendsOutputMissingThenFailed) {
  auto task = start({"exit", "0"}, Outcome::OutputMissing);
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(finish(task), (Story{"running", "error", "failed"}));
  EXPECT_EQ(test::payloads_of(*app_, task.id, "error").at(0).at("code"), "output-missing");
}

// Waiting for "ready" makes sure the child is running before the cancel. The policy's cancellation
// hook must see only "running" recorded, which proves its cleanup ran before "cancelled" went out.
// Neither the success hook nor the failure hook may run.
TEST_F(TaskOutcome, ACancelledTaskCleansUpBeforeCancelledIsSent) {
  auto task = start({"outln", "ready", "sleep", "600000"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  ASSERT_TRUE(cancel_running_task(task.id));
  EXPECT_EQ(finish(task), (Story{"running", "cancelled"}));
  EXPECT_EQ(task.log->cancellations, 1);
  EXPECT_EQ(task.log->story_at_cancellation, Story{"running"});
  EXPECT_EQ(task.log->successes, 0);
  EXPECT_TRUE(task.log->failures.empty());
}

// The helper has ended well and the files are being put in place: a cancel still reaches the task,
// which then ends cancelled, cleaned up as any cancelled task.
TEST_F(TaskOutcome, ACancelWhileTheFilesArePlacedEndsTheTaskCancelled) {
  // wait_placing holds the test until the policy is placing files, so the cancel lands in that
  // window and must still find the task.
  auto task = start({"exit", "0"}, Outcome::PlacedUntilCancelled);
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_placing());
  EXPECT_TRUE(cancel_running_task(task.id));
  EXPECT_EQ(finish(task), (Story{"running", "cancelled"}));
  EXPECT_EQ(task.log->cancellations, 1);
}

// Once the files are in place the task can no longer be cancelled, and it succeeds.
TEST_F(TaskOutcome, OnceItsFilesAreInPlaceACancelFindsNoTask) {
  // The policy itself tries a cancel once the files are in place and records the answer. The task
  // has already left the cancellable set, so the answer is the no-task error and the story still
  // ends succeeded.
  auto task = start({"exit", "0"}, Outcome::CancelledOnceInPlace);
  ASSERT_TRUE(task.status) << task.status.error();
  EXPECT_EQ(finish(task), (Story{"running", "probe", "done", "succeeded"}));
  EXPECT_EQ(task.log->answer_once_in_place, "no running task with id " + task.id);
  EXPECT_EQ(task.log->cancellations, 0);
}

// Removing the registry entry while the child runs means the end finds no task: nothing is emitted
// after "running", and neither outcome hook runs.
TEST_F(TaskOutcome, AMissingEntryAtTheEndSendsNothing) {
  auto task = start({"outln", "ready", "sleep", "100"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  ASSERT_TRUE(task_registry().with_tasks([&](TaskRegistry::Tasks& tasks) { tasks.erase(task.id); }));
  EXPECT_EQ(finish(task), Story{"running"});
  EXPECT_EQ(task.log->successes, 0);
  EXPECT_TRUE(task.log->failures.empty());
}

// The child closes stdout, sleeps, then creates a marker and exits. If end of output were taken as
// the end of the task, the final state would be reported before the marker exists.
TEST_F(TaskOutcome, AChildThatClosesItsOutputIsNotReportedUntilItExits) {
  // The process id in the name keeps test processes running at the same time from sharing a
  // marker. It is removed first so that a leftover file cannot pass the check.
  const auto marker =
      std::filesystem::temp_directory_path() / ("tesmar-exited-" + std::to_string(platform::current_process_id()));
  std::filesystem::remove(marker);
  auto task = start({"outln", "ready", "closeout", "sleep", "300", "touch", marker.string(), "exit", "0"});
  ASSERT_TRUE(task.status) << task.status.error();
  bool exited_when_reported = false;
  // Inspects each new event list and, at the first final state for this task, records whether the
  // child had already created the marker.
  ASSERT_TRUE(app_->wait_for_events(
      [&](const std::vector<shell::RecordedEvent>& events) {
        const auto story = test::story_of(events, task.id);
        if (story.empty() || !test::is_final_state(story.back())) return false;
        exited_when_reported = std::filesystem::exists(marker);
        return true;
      },
      5s));
  EXPECT_TRUE(exited_when_reported);
  EXPECT_EQ(finish(task), (Story{"running", "probe", "done", "succeeded"}));
  std::filesystem::remove(marker);
}

// The child echoes three environment variables in the order asked, so the expected lines are their
// values: PYTHONUTF8=1, PYTHONIOENCODING=utf-8 and PYTHONLEGACYWINDOWSSTDIO=0.
TEST_F(TaskOutcome, TheChildGetsTheUtf8Environment) {
  auto task = start({"env", "PYTHONUTF8", "env", "PYTHONIOENCODING", "env", "PYTHONLEGACYWINDOWSSTDIO"});
  ASSERT_TRUE(task.status) << task.status.error();
  finish(task);
  EXPECT_EQ(task.log->seen_lines(), (std::vector<std::string>{"1", "utf-8", "0"}));
}

// spawn_task must fail with the spawn prefix followed by some reason, destroy the policy it was
// handed, and emit nothing. It must also leave no registry entry, so a cancel by that id is
// refused.
TEST_F(TaskOutcome, AProgramThatDoesNotExistFailsToStartWithoutAnyEvent) {
  const std::string id = next_task_id("dl");
  auto log = std::make_shared<test::PolicyLog>();
  platform::ProcessCommand command;
  command.program = "/nonexistent/tesmar-helper";
  const auto started =
      spawn_task(app_, id, command, std::make_unique<test::RecordingPolicy>(log, Outcome::OutputFound));
  ASSERT_FALSE(started);
  // rfind at position 0 returning 0 is a starts-with test.
  EXPECT_EQ(started.error().rfind("failed to spawn sidecar: ", 0), 0u) << started.error();
  EXPECT_GT(started.error().size(), std::string("failed to spawn sidecar: ").size());
  EXPECT_TRUE(log->destroyed);
  EXPECT_TRUE(app_->events().empty());
  EXPECT_EQ(cancel_running_task(id).error(), "no running task with id " + id);
}

// Emission fails while "running" and the progress event go out, which gives exactly two logged
// lines. It then works again before the child exits. The story holds only what was recorded, so it
// starts at probe, and the task still reaches succeeded.
TEST_F(TaskOutcome, AFailedEmissionIsLoggedOncePerEventAndTheTaskStillEnds) {
  app_->set_emit_failure(true);
  ::testing::internal::CaptureStderr();
  auto task = start({"outln", "progress 0.5", "outln", "ready", "sleep", "200", "exit", "0"});
  ASSERT_TRUE(task.status) << task.status.error();
  ASSERT_TRUE(task.log->wait_for_line("ready"));
  app_->set_emit_failure(false);  // the page is back before the outcome
  const auto story = finish(task);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(story, (Story{"probe", "done", "succeeded"}));
  EXPECT_EQ(logged,
            "[orchestrator] failed to emit event: no page can be reached\n"
            "[orchestrator] failed to emit event: no page can be reached\n");
}

// Indices cycle through success, failure and long sleep: 17 succeed (0, 3 … 48), 17 fail (1, 4 …
// 49) and 16 are cancelled (2, 5 … 47). Each story must begin with running, end with the expected
// state and hold exactly one final state.
TEST_F(TaskOutcome, FiftyConcurrentTasksEachEndWithExactlyOneFinalState) {
  constexpr int kTasks = 50;
  std::vector<Started> tasks;
  std::vector<std::string> expected;
  for (int i = 0; i < kTasks; ++i) {
    switch (i % 3) {
      case 0:
        tasks.push_back(start({"outln", "progress 0.1", "errln", "x", "exit", "0"}));
        expected.push_back("succeeded");
        break;
      case 1:
        tasks.push_back(start({"outln", "progress 0.1", "errln", "x", "exit", "4"}));
        expected.push_back("failed");
        break;
      default:
        // Long enough to outlive starting all fifty on a slow sanitizer build; cancel ends it.
        tasks.push_back(start({"outln", "progress 0.1", "sleep", "600000"}));
        expected.push_back("cancelled");
        break;
    }
    ASSERT_TRUE(tasks.back().status) << tasks.back().status.error();
  }
  // Cancels run only after all fifty tasks have started, and they hit every third index starting
  // from 2.
  for (int i = 2; i < kTasks; i += 3) ASSERT_TRUE(cancel_running_task(tasks[i].id));
  for (int i = 0; i < kTasks; ++i) {
    const auto story = finish(tasks[i]);
    ASSERT_FALSE(story.empty());
    EXPECT_EQ(story.front(), "running");
    EXPECT_EQ(story.back(), expected[i]) << tasks[i].id;
    EXPECT_EQ(std::count_if(story.begin(), story.end(), test::is_final_state), 1) << tasks[i].id;
    EXPECT_EQ(tasks[i].log->cancellations, expected[i] == "cancelled" ? 1 : 0) << tasks[i].id;
  }
}

}  // namespace
}  // namespace tesmar::tasks
