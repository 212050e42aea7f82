// Wall time of a compression started through start_compress, next to the same FFmpeg command line
// run directly. Runs alternate so that both see the same machine state; medians are compared.
//
// Usage: compress_benchmark [rounds] [clip seconds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "binaries/sidecar.h"
#include "media/compress_job.h"
#include "media/compress_options.h"
#include "media/probe.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "shell/headless/headless_app.h"

namespace {

using namespace tesmar;
using Clock = std::chrono::steady_clock;

// Prints the message to stderr and exits with status 1, so every failure stops the whole run and
// the medians only ever cover rounds that completed.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "compress_benchmark: %s\n", message.c_str());
  std::exit(1);
}

// Unwraps the Result, or ends the run with its error text.
std::filesystem::path require(Result<std::filesystem::path> path) {
  if (!path) die(path.error());
  return *path;
}

// Writes a synthetic clip from FFmpeg's lavfi test pattern and sine tone. The ultrafast x264
// preset keeps this set-up cheap, -y overwrites an existing file and -nostdin keeps FFmpeg from
// reading the terminal.
void make_clip(const std::filesystem::path& ffmpeg, const std::filesystem::path& clip, int seconds) {
  platform::ProcessCommand command;
  command.program = ffmpeg;
  const std::string duration = std::to_string(seconds);
  // Both sources get the same duration; with seconds = 10 the inputs are
  // "testsrc2=size=1920x1080:rate=30:duration=10" and "sine=duration=10".
  command.args = {"-v",         "error",   "-nostdin", "-y",
                  "-f",         "lavfi",   "-i",       "testsrc2=size=1920x1080:rate=30:duration=" + duration,
                  "-f",         "lavfi",   "-i",       "sine=duration=" + duration,
                  "-c:v",       "libx264", "-preset",  "ultrafast",
                  "-pix_fmt",   "yuv420p", "-c:a",     "aac",
                  clip.string()};
  auto result = platform::run_process_output(command);
  if (!result || result->exit_code != 0) die("could not make the test clip");
}

// Both fields are seconds measured from the same start.
struct TaskTimes {
  double answered = 0;  // the command's own work: probe, helper checks, start of the task
  double total = 0;     // until the final state event
};

// Builds a new HeadlessApp for each call, so every round starts from a fresh app.
TaskTimes through_start_compress(const requests::CompressRequest& request) {
  auto app = std::make_shared<shell::HeadlessApp>();
  const auto start = Clock::now();
  auto id = media::start_compress(app, request);
  const auto answered = Clock::now();
  if (!id) die(id.error());
  // The match relies on the exact serialized form with no spaces. For an id "c1" the prefix is
  // {"type":"state","id":"c1","state":" and any state other than running ends the wait.
  const std::string final_prefix = "{\"type\":\"state\",\"id\":\"" + *id + "\",\"state\":\"";
  std::string outcome;
  app->wait_for_events(
      [&](const std::vector<shell::RecordedEvent>& events) {
        for (const auto& event : events) {
          if (event.payload_json.starts_with(final_prefix) && !event.payload_json.ends_with("\"running\"}")) {
            outcome = event.payload_json;
            return true;
          }
        }
        return false;
      },
      std::chrono::minutes(10));
  const auto finished = Clock::now();
  // Any final state other than succeeded stops the benchmark and shows the event that ended the
  // wait.
  if (!outcome.ends_with("\"succeeded\"}")) die("compression did not succeed: " + outcome);
  return {std::chrono::duration<double>(answered - start).count(),
          std::chrono::duration<double>(finished - start).count()};
}

// The time includes process start. The exit status is checked only after the clock stops, so the
// check is not measured.
double directly(const platform::ProcessCommand& command) {
  const auto start = Clock::now();
  auto result = platform::run_process_output(command);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!result || result->exit_code != 0) die("direct FFmpeg run failed");
  return seconds;
}

// Takes a copy so the caller's vectors keep their order. For {3,1,2} the result is 2; for
// {4,1,3,2} it sorts to 1,2,3,4 and returns (2+3)/2 = 2.5. Callers always pass at least one value
// because rounds is at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number and max raises it to 1, so "abc" runs one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int clip_seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

  const auto ffmpeg = require(binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg));
  // The process id in the name keeps concurrent runs from sharing a folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tesmar-compress-benchmark-" + std::to_string(platform::current_process_id()));
  std::filesystem::create_directories(folder);
  const auto clip = folder / "clip.mp4";
  make_clip(ffmpeg, clip, clip_seconds);

  requests::CompressRequest request;
  request.input = clip.string();
  request.codec = "av1";
  request.quality = "medium";
  request.height = 720;
  request.aspect = "original";
  request.container = "mp4";

  // The command line start_compress builds, run by hand.
  const auto info = media::probe_media(request.input);
  if (!info) die(info.error());
  // The output path is built with the same height of 720 that the request carries.
  const auto output = platform::path_to_text(media::build_compress_output_path(request.input, request, 720));
  auto command = media::hidden_command(ffmpeg);
  command.args = media::build_ffmpeg_args(request.input, *info, request, std::nullopt, output);

  std::vector<double> task_times;
  std::vector<double> answer_times;
  std::vector<double> direct_times;
  std::vector<double> round_ratios;
  // The timing of this first run is thrown away.
  directly(command);  // warms the page cache for both sides
  // Within each round start_compress always runs first and the direct run second.
  for (int round = 0; round < rounds; ++round) {
    const auto task = through_start_compress(request);
    task_times.push_back(task.total);
    answer_times.push_back(task.answered);
    direct_times.push_back(directly(command));
    // Pairs the two runs of the same round; 10.2 s against 10.0 s gives 1.02.
    round_ratios.push_back(task.total / direct_times.back());
    std::printf("round %d: start_compress %.3f s (answered after %.3f s), direct %.3f s\n", round + 1, task.total,
                task.answered, direct_times.back());
  }
  const double task = median(task_times);
  const double answered = median(answer_times);
  const double direct = median(direct_times);
  std::printf("median over %d rounds of a %d s 1080p clip to 720p AV1:\n", rounds, clip_seconds);
  std::printf("  start_compress to its final event  %.3f s\n", task);
  std::printf("  of which the command until it answered  %.3f s\n", answered);
  std::printf("  the same FFmpeg command line directly  %.3f s\n", direct);
  // This is the ratio of the medians, which can differ from the median of the per-round ratios
  // printed next.
  std::printf("  ratio  %.4f (goal <= 1.02)\n", task / direct);
  std::printf("  median of the rounds' ratios  %.4f\n", median(round_ratios));
  // Removes the command's own share using medians that may come from different rounds; with 10.3
  // s, 0.2 s and 10.0 s this prints 1.0100.
  std::printf("  ratio without the command's probe and checks  %.4f\n", (task - answered) / direct);
  // Only reached on success. Every die() exits earlier and leaves the folder behind.
  std::filesystem::remove_all(folder);
  return 0;
}
