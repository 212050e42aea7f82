// The application's part in the shared-folder tests, as a program of its own that can be killed:
// `held_task INPUT OUTPUT_DIR` starts a compression as the application does, holding where
// folder_hold.cpp says, and prints the task's events, one JSON object a line, once it has ended,
// or {"start-error": text}.
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "integration/downloader/task_event_log.h"
#include "media/compress_job.h"
#include "shell/headless/headless_app.h"

int main(int argc, char** argv) {
  using namespace tesmar;
  if (argc != 3) return 2;
  auto app = std::make_shared<shell::HeadlessApp>();
  const requests::CompressRequest request{argv[1], argv[2], "av1", "low", 0, "original", "mp4"};
  const auto id = media::start_compress(app, request);
  if (!id) {
    std::cout << nlohmann::json{{"start-error", id.error()}}.dump() << '\n';
    return 0;
  }
  for (const auto& event : testing::wait_for_final_state(*app, *id, std::chrono::seconds(120))) {
    std::cout << event.dump() << '\n';
  }
  return 0;
}
