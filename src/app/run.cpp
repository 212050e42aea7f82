/*
 * Assembles the shell application: three facilities, the setup hook, the window-event handler, the
 * command handler and the end-request handler. It builds the generated context on a separate named
 * thread, joins that thread, and only then builds and runs the app. Any failure prints its message
 * to stderr and exits with code 101.
 */
#include "app/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "app/app_setup.h"
#include "app/invoke_handler.h"
#include "config/generated_context.h"
#include "config/page_assets.h"
#include "platform/thread.h"
#include "shell/app_builder.h"
#include "tray/tray.h"

namespace tesmar::app {
namespace {

constexpr int kStartupFailureExitCode = 101;
// 8 * 1024 * 1024 = 8,388,608 bytes.
constexpr std::size_t kContextThreadStackSize = std::size_t{8} * 1024 * 1024;
constexpr const char* kContextThreadName = "tesmar-generated-context-creator";

[[noreturn]] void fail_startup(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::exit(kStartupFailureExitCode);
}

}  // namespace

void run() {
  shell::AppBuilder builder;
  builder.facilities.push_back(shell::create_dialog_facility());
  builder.facilities.push_back(shell::create_process_facility());
  auto updater = shell::build_facility("updater");
  if (!updater) fail_startup(updater.error());
  builder.facilities.push_back(std::move(*updater));
  builder.setup = setup_app;
  builder.window_event_handlers.push_back(on_window_event);
  builder.command_handler = invoke_handler;
  builder.end_request_handler = tray::quit_application;

  std::optional<shell::AppContext> context;
  // Exceptions are caught inside the thread body, so none leaves the thread; a failure shows only
  // as a context left empty.
  const Status thread = platform::run_on_named_thread_and_join(kContextThreadName, kContextThreadStackSize, [&] {
    try {
      context = config::build_generated_context(config::built_in_page_assets());
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch)
      // Reported below as an abnormal end of the builder.
    }
  });
  // Covers failing to create or join the thread, which is separate from the builder failing.
  if (!thread) fail_startup("unable to create thread with 8MiB stack: " + thread.error());
  if (!context) fail_startup("the generated application context failed during its creation");

  // Both the builder and the context are moved in and must not be used afterwards.
  auto app = shell::build_app(std::move(builder), std::move(*context));
  if (!app) fail_startup("failed to run Tesmar: " + app.error());
  shell::run_app(std::move(*app));
}

}  // namespace tesmar::app
