#pragma once
// Building and running the application. The functions are implemented by the backend that
// the executable links (gtk); the headless backend has no event loop.

#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/shell.h"

namespace tesmar::shell {

// A set of shell commands served under "plugin:<name>|...".
struct Facility {
  std::string name;
};

Facility create_dialog_facility();
Facility create_process_facility();
// Refuses the names the shell reserves for its core facilities.
Result<Facility> build_facility(std::string name);

struct AppBuilder {
  std::vector<Facility> facilities;
  SetupHook setup = [](const AppHandle&) { return Status{}; };
  std::vector<WindowEventHandler> window_event_handlers;
  CommandHandler command_handler = [](Invocation&) { return false; };
  EndRequestHandler end_request_handler = [](const AppHandle& app) { app->exit(0); };
};

class RunnableApp {
 public:
  virtual ~RunnableApp() = default;
  // Runs the event loop on the calling thread, which becomes the UI thread. Never returns.
  [[noreturn]] virtual void run() = 0;
};

Result<std::unique_ptr<RunnableApp>> build_app(AppBuilder builder, AppContext context);
[[noreturn]] void run_app(std::unique_ptr<RunnableApp> app);

// Must come first in the process, before any other thread exists: lets other threads open
// display connections of their own (the clipboard listener does).
void prepare_ui_process();

}  // namespace tesmar::shell
