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

// Whether the display has sent events that GDK has not handled yet (none when it is not X11).
bool x11_events_waiting(GdkDisplay* display);

// The window manager's active window: its frame in root coordinates (physical pixels), whether
// it is viewable and whether the manager made it full screen.
struct ActiveWindow {
  bool visible = false;
  bool fullscreen = false;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
};

// Nothing when the display is not X11, no window is active or the window went away meanwhile.
std::optional<ActiveWindow> x11_active_window(GdkDisplay* display);

}  // namespace tesmar::shell::gtk
