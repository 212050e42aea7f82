#include "app/app_setup.h"

#include "clipboard/clipboard_watcher.h"
#include "config/app_config.h"
#include "tasks/leftover_record.h"
#include "tray/tray.h"

namespace tesmar::app {
namespace {

// A hidden main window comes back only through the tray. Where no notification area shows the
// icon, nothing could bring it back: it is minimised instead, for the taskbar and the window
// manager to bring back.
void close_main_window(const shell::AppHandle& app, shell::Window& window) {
  if (tray::tray_icon_shown(app)) {
    (void)window.hide();
    // Sent whether or not hiding worked: the taskbar button must go either way.
    (void)window.set_skip_taskbar(true);
    return;
  }
  // The prompt brings the window back without its taskbar button.
  (void)window.set_skip_taskbar(false);
  (void)window.minimize();
}

}  // namespace

Status setup_app(const shell::AppHandle& app) {
  // The tray's menu is the one way to quit: start-up ends when it cannot be built.
  if (Status tray = tray::build_tray(app); !tray) return tray;
  clipboard::start_clipboard_listener(app);
  // What a killed or crashed run left goes, off the UI thread: its helpers may take a moment to end.
  if (auto data_dir = config::app_local_data_dir()) {
    app->spawn_async([data_dir = std::move(*data_dir)] { tasks::remove_leftovers_of_ended_runs(data_dir); });
  }
  return {};
}

void on_window_event(const shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      if (window.label() == config::kMainWindowLabel) {
        event.prevent_close();
        close_main_window(app, window);
      } else if (window.label() == config::kPromptWindowLabel) {
        event.prevent_close();
        (void)window.hide();
      }
      break;
    case shell::WindowEvent::Kind::ThemeChanged:
      tray::refresh_tray_icon_for_theme(app);
      break;
    case shell::WindowEvent::Kind::Other:
      break;
  }
}

}  // namespace tesmar::app
