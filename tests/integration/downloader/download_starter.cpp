// Starts one download through start_download with the helpers that lie beside this program,
// so a test can run it from a folder where a helper is missing or altered. Prints:
//   answer ok ID | answer error TEXT
//   counter N          (the task counter afterwards)
//   arg TEXT           (each argument of the running yt-dlp; then the task is cancelled)
//   event JSON         (each "task-event" of the task)
// Usage: download_starter URL OUT_DIR
#include <iostream>
#include <memory>

#include "child_command_lines.h"
#include "downloader/download_job.h"
#include "shell/headless/headless_app.h"
#include "task_event_log.h"
#include "tasks/task_registry.h"

int main(int argc, char** argv) {
  using namespace tesmar;
  if (argc != 3) return 2;
  auto app = std::make_shared<shell::HeadlessApp>();
  requests::DownloadRequest request;
  request.url = argv[1];
  request.out_dir = argv[2];
  auto answer = downloader::start_download(app, request);
  if (!answer) {
    std::cout << "answer error " << answer.error() << "\n";
  } else {
    std::cout << "answer ok " << *answer << "\n";
  }
  std::cout << "counter " << tasks::task_counter.load() << "\n";
  if (answer) {
    testing::wait_for_progress(*app, *answer);
    for (const auto& arg : testing::running_ytdlp_args()) std::cout << "arg " << arg << "\n";
    (void)tasks::cancel_running_task(*answer);
    testing::wait_for_final_state(*app, *answer);
  }
  for (const auto& event : app->events_named("task-event")) std::cout << "event " << event.payload_json << "\n";
  return 0;
}
