/*
 * Checks the JSON form of task events and how they are sent. A parameterised suite compares
 * `serialize_task_event` output with exact strings. Further tests pin `task_phase_name` for each
 * phase and check that the `emit_` helpers deliver the same JSON through a `HeadlessApp`. The last
 * test shows what a failed emission does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/headless/headless_app.h"
#include "tasks/task_events.h"

namespace tesmar::tasks {
namespace {

// One serialisation case. `name` becomes the test's suffix through the name generator at the end
// of the instantiation, so each name must be unique and a valid identifier.
struct JsonCase {
  const char* name;
  TaskEvent event;
  const char* json;
};

// gtest finds this overload by argument-dependent lookup in this namespace, so a failing case
// prints its name rather than the raw bytes of the struct.
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class TaskEventJson : public ::testing::TestWithParam<JsonCase> {};

// The comparison is a plain string equality, so key order, the lack of spaces and number form all
// count: a ratio of 1.0 must come out as "1.0", not "1".
TEST_P(TaskEventJson, IsWrittenCompactlyInDeclarationOrder) {
  EXPECT_EQ(serialize_task_event(GetParam().event), GetParam().json);
}

// A quiet NaN, used both as a top-level ratio and deep inside an estimate object, to show that
// non-finite numbers become null at any depth.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Across the cases, an empty eta or speed drops its key entirely, while a NaN or infinite value
// keeps the key with null. Probe and estimate objects are written with ascending keys whatever
// their insertion order, so "a" comes before "z" and "A" before "b". The byte count of
// 18446744073709551615, the largest 64-bit unsigned value, must survive without loss.
INSTANTIATE_TEST_SUITE_P(
    Variants, TaskEventJson,
    ::testing::Values(
        JsonCase{"State", TaskStateEvent{"dl-7-1", "running"}, R"({"type":"state","id":"dl-7-1","state":"running"})"},
        JsonCase{"ProgressWithoutSpeedOrEta", TaskProgressEvent{"dl-7-1", TaskPhase::Downloading, 0.5, {}, {}},
                 R"({"type":"progress","id":"dl-7-1","phase":"downloading","ratio":0.5})"},
        JsonCase{"ProgressWithSpeedOnly", TaskProgressEvent{"dl-7-1", TaskPhase::Downloading, 0.25, {}, 1048576.0},
                 R"({"type":"progress","id":"dl-7-1","phase":"downloading","ratio":0.25,"speed":1048576.0})"},
        JsonCase{"ProgressWithEtaAndSpeed", TaskProgressEvent{"cz-7-2", TaskPhase::Encoding, 1.0, 12.5, 3.0},
                 R"({"type":"progress","id":"cz-7-2","phase":"encoding","ratio":1.0,"eta":12.5,"speed":3.0})"},
        JsonCase{"ProgressRatioNotANumberIsNull", TaskProgressEvent{"cz-7-2", TaskPhase::Encoding, kNaN, {}, {}},
                 R"({"type":"progress","id":"cz-7-2","phase":"encoding","ratio":null})"},
        JsonCase{"ProgressEtaInfiniteIsNull",
                 TaskProgressEvent{"cz-7-2", TaskPhase::Muxing, 0.0, std::numeric_limits<double>::infinity(), {}},
                 R"({"type":"progress","id":"cz-7-2","phase":"muxing","ratio":0.0,"eta":null})"},
        JsonCase{
            "ProbeInfoKeysAscending",
            TaskProbeEvent{"dl-7-3", nlohmann::json{{"webpageUrl", "https://a.test/v"},
                                                    {"title", "标题 \"q\""},
                                                    {"thumbnailPath", nullptr},
                                                    {"thumbnailDataUrl", nullptr},
                                                    {"startedAt", 1700000000000},
                                                    {"finishedAt", 1700000005000}}},
            R"({"type":"probe","id":"dl-7-3","info":{"finishedAt":1700000005000,"startedAt":1700000000000,)"
            R"("thumbnailDataUrl":null,"thumbnailPath":null,"title":"标题 \"q\"","webpageUrl":"https://a.test/v"}})"},
        JsonCase{"EstimateNestedValues",
                 TaskEstimateEvent{"cz-7-4", nlohmann::json{{"z", nlohmann::json::array({1, -2, 0.5, true})},
                                                            {"a", nlohmann::json{{"b", 2}, {"A", kNaN}}}}},
                 R"({"type":"estimate","id":"cz-7-4","est":{"a":{"A":null,"b":2},"z":[1,-2,0.5,true]}})"},
        JsonCase{"DoneWithoutVmaf", TaskDoneEvent{"cz-7-5", "C:\\out\\a.mp4", 18446744073709551615ull, {}},
                 R"({"type":"done","id":"cz-7-5","path":"C:\\out\\a.mp4","bytes":18446744073709551615})"},
        JsonCase{"DoneWithVmaf", TaskDoneEvent{"cz-7-5", "/a.mp4", 0, 95.5},
                 R"({"type":"done","id":"cz-7-5","path":"/a.mp4","bytes":0,"vmaf":95.5})"},
        JsonCase{"ErrorAlwaysCarriesRetryable", TaskErrorEvent{"dl-7-6", "sidecar-exit-2", "a\nb", true},
                 R"({"type":"error","id":"dl-7-6","code":"sidecar-exit-2","hint":"a\nb","retryable":true})"},
        JsonCase{"ErrorNotRetryable", TaskErrorEvent{"dl-7-6", "x", "", false},
                 R"({"type":"error","id":"dl-7-6","code":"x","hint":"","retryable":false})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each phase maps to its lower-case name; the progress payloads above rely on these same strings
// in their "phase" field.
TEST(TaskPhaseName, EveryPhaseIsItsLowerCaseName) {
  EXPECT_EQ(task_phase_name(TaskPhase::Resolving), "resolving");
  EXPECT_EQ(task_phase_name(TaskPhase::Downloading), "downloading");
  EXPECT_EQ(task_phase_name(TaskPhase::Probing), "probing");
  EXPECT_EQ(task_phase_name(TaskPhase::Searching), "searching");
  EXPECT_EQ(task_phase_name(TaskPhase::Encoding), "encoding");
  EXPECT_EQ(task_phase_name(TaskPhase::Muxing), "muxing");
}

// Each helper sends one event named "task-event" whose payload is the serialised form.
// `emit_task_error` is called without a retryable argument, and its payload shows true.
TEST(EmitTaskEvent, SendsTheJsonFormAsTaskEvent) {
  auto app = std::make_shared<shell::HeadlessApp>();
  emit_task_state(app, "dl-1-1", kTaskRunning);
  emit_task_done(app, "dl-1-1", "/v.mp4", 7);
  emit_task_error(app, "dl-1-1", "output-missing", "h");
  const auto events = app->events();
  ASSERT_EQ(events.size(), 3u);
  // All three events must use the same event name, because `story_of` and `payloads_of` in the
  // test support only look at "task-event".
  for (const auto& event : events) EXPECT_EQ(event.name, "task-event");
  EXPECT_EQ(events[0].payload_json, R"({"type":"state","id":"dl-1-1","state":"running"})");
  EXPECT_EQ(events[1].payload_json, R"({"type":"done","id":"dl-1-1","path":"/v.mp4","bytes":7})");
  EXPECT_EQ(events[2].payload_json,
            R"({"type":"error","id":"dl-1-1","code":"output-missing","hint":"h","retryable":true})");
}

// With emission failing, each attempt writes exactly one line to standard error and records
// nothing. The second call still runs, so a failure does not throw out of the helper.
TEST(EmitTaskEvent, AFailedEmissionWritesOneLineToStandardError) {
  auto app = std::make_shared<shell::HeadlessApp>();
  app->set_emit_failure(true);
  ::testing::internal::CaptureStderr();
  emit_task_state(app, "dl-1-1", kTaskRunning);
  emit_task_progress(app, "dl-1-1", TaskPhase::Downloading, 0.5, std::nullopt, std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[orchestrator] failed to emit event: no page can be reached\n"
            "[orchestrator] failed to emit event: no page can be reached\n");
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace tesmar::tasks
