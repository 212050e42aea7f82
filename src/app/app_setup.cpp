#include "app/app_setup.h"

#include "config/app_config.h"

namespace tesmar::app {

Status setup_app(const shell::AppHandle& /*app*/) {
  // Desktop integration plugs in here, in this order:
  //   1. build_tray(app): its error is returned at once and ends start-up;
  //   2. start_clipboard_listener with a clone of `app` (the listener thread keeps it).
  return {};
}

void on_window_event(const shell::AppHandle& /*app*/, shell::Window& window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::CloseRequested:
      if (window.label() == config::kMainWindowLabel) {
        event.prevent_close();
        (void)window.hide();
        // Sent whether or not hiding worked: the taskbar button must go either way.
        (void)window.set_skip_taskbar(true);
      } else if (window.label() == config::kPromptWindowLabel) {
        event.prevent_close();
        (void)window.hide();
      }
      break;
    // Desktop integration plugs in at ThemeChanged: refresh_tray_icon_for_theme(app).
    case shell::WindowEvent::Kind::ThemeChanged:
    case shell::WindowEvent::Kind::Other:
      break;
  }
}

}  // namespace tesmar::app
