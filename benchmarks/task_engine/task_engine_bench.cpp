// Pushes about 1 GB of output lines from a real child through spawn_task and reports the
// throughput, this process's CPU time and its peak memory.
//   task_engine_bench [BYTES]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "tasks/task_events.h"
#include "tasks/task_registry.h"
#include "tasks/task_spawn.h"

namespace {

using namespace tesmar;

// A shell that counts what it is asked to deliver.
class CountingApp final : public shell::App {
 public:
  // Each delivered event counts once and adds its payload's length; the event name is ignored, and
  // the empty Status reports the delivery as done.
  Status emit_event(std::string_view, std::string payload_json) override {
    ++events;
    payload_bytes += payload_json.size();
    return {};
  }
  // Both run the work at once on the calling thread instead of handing it on, so no further thread
  // ever touches the counters.
  void run_on_ui_thread(std::function<void()> work) override { work(); }
  void spawn_async(std::function<void()> work) override { work(); }
  std::shared_ptr<shell::Window> find_window(std::string_view) override { return nullptr; }
  const shell::AppContext& context() const override { return context_; }
  void cleanup_before_exit() override {}
  void exit(int) override {}
  // Touched only by the task's waiter thread until the task has ended.
  std::uint64_t events = 0;
  std::uint64_t payload_bytes = 0;

 private:
  shell::AppContext context_;
};

// Reads the percentage of progress lines and nothing else.
class CountingPolicy final : public tasks::TaskPolicy {
 public:
  // Holds references to main's promise and counters, which outlive the policy because main waits
  // on the promise before reading them.
  CountingPolicy(std::promise<void>& ended, std::uint64_t& lines, std::uint64_t& bytes)
      : ended_(ended), lines_(lines), bytes_(bytes) {}
  // Destroying the policy is the signal that the task has ended: main blocks on this promise and
  // reads the counters only after it is set.
  ~CountingPolicy() override { ended_.set_value(); }
  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    ++lines_;
    // The extra byte stands for each line's ending, so the total tracks the bytes the writer put
    // out.
    bytes_ += text.size() + 1;
    // rfind at position 0 is a prefix test: only lines that start with "[download]" go on.
    if (text.rfind("[download]", 0) != 0) return;
    // Skips the ten-character prefix; strtod passes over the blanks, so "[download]  42.5% of …"
    // gives 42.5 and a ratio of 0.425, and text with no number gives 0.
    const double percent = std::strtod(text.c_str() + 10, nullptr);
    tasks::emit_task_progress(app, id, tasks::TaskPhase::Downloading, percent / 100.0, std::nullopt, std::nullopt);
  }
  void on_failure(const shell::AppHandle& app, const std::string& id, const tasks::StderrTail& tail,
                  std::int32_t exit_code) override {
    tasks::emit_sidecar_failure(app, id, tail, exit_code);
  }
  tasks::TaskOutcome on_success(const shell::AppHandle& app, const std::string& id, tasks::FinishingTask&) override {
    tasks::emit_task_done(app, id, "/dev/null", bytes_);
    return tasks::TaskOutcome::Succeeded;
  }
  void on_cancelled() override {}

 private:
  std::promise<void>& ended_;
  std::uint64_t& lines_;
  std::uint64_t& bytes_;
};

// For example, 2 seconds and 500000 microseconds give 2.5.
double seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  // The size stays text because it is handed straight to the writer as its only argument.
  const std::string total = argc > 1 ? argv[1] : "1000000000";
  auto app = std::make_shared<CountingApp>();
  std::promise<void> ended;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;

  platform::ProcessCommand command;
  command.program = TESMAR_BENCH_WRITER;
  command.args = {total};
  // The clock starts before the spawn, so the wall time includes starting the child.
  const auto start = std::chrono::steady_clock::now();
  auto started =
      tasks::spawn_task(app, tasks::next_task_id("dl"), command, std::make_unique<CountingPolicy>(ended, lines, bytes));
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  // Blocks until the policy's destructor runs; only then are lines, bytes and the app's counters
  // read.
  ended.get_future().wait();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  rusage self{};
  rusage children{};
  getrusage(RUSAGE_SELF, &self);
  // RUSAGE_CHILDREN covers children that have ended and been waited for, here the writer, kept
  // apart from this process's own time.
  getrusage(RUSAGE_CHILDREN, &children);
  std::printf("lines            %llu\n", static_cast<unsigned long long>(lines));
  std::printf("bytes            %llu\n", static_cast<unsigned long long>(bytes));
  std::printf("events           %llu (%llu payload bytes)\n", static_cast<unsigned long long>(app->events),
              static_cast<unsigned long long>(app->payload_bytes));
  std::printf("wall time        %.2f s\n", wall);
  // For example, 1e9 bytes in 4 seconds give 250 MB/s.
  std::printf("throughput       %.1f MB/s\n", static_cast<double>(bytes) / 1e6 / wall);
  std::printf("engine CPU time  %.2f s (user %.2f, system %.2f)\n", seconds(self.ru_utime) + seconds(self.ru_stime),
              seconds(self.ru_utime), seconds(self.ru_stime));
  std::printf("writer CPU time  %.2f s\n", seconds(children.ru_utime) + seconds(children.ru_stime));
  // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB.
  std::printf("peak memory      %.1f MiB\n", static_cast<double>(self.ru_maxrss) / 1024.0);
  return 0;
}
