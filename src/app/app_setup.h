#pragma once
// What the shell calls back into the program: the setup hook and the window-event handler.

#include "shell/shell.h"

namespace tesmar::app {

// Runs once on the UI thread when both windows exist; an error ends start-up.
Status setup_app(const shell::AppHandle& app);

// Keeps both windows alive when the user closes them.
void on_window_event(const shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);

}  // namespace tesmar::app
