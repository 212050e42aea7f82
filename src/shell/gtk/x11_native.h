#pragma once
// The few X11 calls the shell makes, kept apart: Xlib's macros clash with our names.

#include <gdk/gdk.h>

#include <cstdint>
#include <optional>

namespace tesmar::shell::gtk {

void init_x11_threads();

// The X11 window id, or nothing when the window is not an X11 one.
std::optional<std::uintptr_t> x11_window_id(GdkWindow* window);

// Writes the window manager state of a window that was never mapped (GDK writes it only when
// mapping), so that pagers and taskbars see it from the start.
void announce_initial_state(GdkWindow* window, bool skip_taskbar, bool above);

}  // namespace tesmar::shell::gtk
