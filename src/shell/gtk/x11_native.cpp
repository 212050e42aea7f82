/*
 * Wraps the Xlib calls the GTK shell makes under X11. Each one first checks that the GDK object
 * really belongs to X11, and otherwise does nothing or answers empty. It reads a window's id,
 * writes a window's initial EWMH state, checks for pending events, and describes the window the
 * window manager reports as active. Window properties are read through one helper that keeps only
 * 32-bit items of the expected type.
 */
#include "shell/gtk/x11_native.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <vector>

namespace tesmar::shell::gtk {

// XInitThreads must come before any other Xlib call for several threads to use Xlib.
void init_x11_threads() { XInitThreads(); }

std::optional<std::uintptr_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(window));
}

void announce_initial_state(GdkWindow* window, bool skip_taskbar, bool above) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  // There are at most three atoms: two for skip_taskbar and one for above.
  Atom states[3];
  int count = 0;
  if (skip_taskbar) {
    states[count++] = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    states[count++] = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
  }
  if (above) states[count++] = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  // With nothing to announce, the property is left untouched rather than emptied.
  if (count == 0) return;
  // PropModeReplace overwrites the whole _NET_WM_STATE list with these atoms. Format 32 makes Xlib
  // read the array as longs, which is what Atom is.
  XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(states), count);
}

bool x11_events_waiting(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // gdk_display_peek_event returns a copy of the head of GDK's own queue, and that copy must be
  // freed. Events still only in Xlib's queue are caught by XPending.
  GdkEvent* queued = gdk_display_peek_event(display);
  if (queued != nullptr) {
    gdk_event_free(queued);
    return true;
  }
  return XPending(GDK_DISPLAY_XDISPLAY(display)) > 0;
}

namespace {

// Up to `count` 32-bit items of a window property of the given type; empty when it is missing.
std::vector<unsigned long> property_items(Display* display, Window window, const char* name, Atom type, long count) {
  Atom actual_type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long bytes_after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> values;
  // The property is kept only when it exists with the requested type and a 32-bit format; any
  // other type or format yields an empty vector.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, count, False, type, &actual_type,
                         &format, &items, &bytes_after, &data) == Success &&
      actual_type == type && format == 32 && data != nullptr) {
    const auto* longs = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    values.assign(longs, longs + items);
  }
  // Xlib can hand back data even when the type does not match, so it is freed on every path.
  if (data != nullptr) XFree(data);
  return values;
}

}  // namespace

std::optional<ActiveWindow> x11_active_window(GdkDisplay* display) {
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window root = DefaultRootWindow(xdisplay);
  // Another client's window may vanish between two requests.
  gdk_x11_display_error_trap_push(display);
  std::optional<ActiveWindow> found;
  const auto active = property_items(xdisplay, root, "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
  XWindowAttributes attributes{};
  // A zero or empty _NET_ACTIVE_WINDOW means there is no active window. XGetWindowAttributes also
  // fails for a window that has already gone.
  if (!active.empty() && active[0] != 0 && XGetWindowAttributes(xdisplay, active[0], &attributes) != 0) {
    const Window window = active[0];
    int x = 0;
    int y = 0;
    Window child = 0;
    // This gives the client area's origin in root coordinates, whatever parent windows the frame
    // adds.
    XTranslateCoordinates(xdisplay, window, root, 0, 0, &x, &y, &child);
    // left, right, top, bottom: the decorations the window manager draws around it
    const auto extents = property_items(xdisplay, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    const auto border = [&](std::size_t side) { return extents.size() == 4 ? static_cast<int>(extents[side]) : 0; };
    ActiveWindow described;
    described.visible = attributes.map_state == IsViewable;
    // Frame extents widen the box to include the decorations. A client at (100, 50) with extents
    // 2, 2, 30, 2 is described at (98, 20), 4 wider and 32 taller. Without a four-item property
    // every border is 0.
    described.x = x - border(0);
    described.y = y - border(2);
    described.width = static_cast<unsigned>(attributes.width + border(0) + border(1));
    described.height = static_cast<unsigned>(attributes.height + border(2) + border(3));
    const Atom fullscreen = XInternAtom(xdisplay, "_NET_WM_STATE_FULLSCREEN", False);
    // Up to 64 state atoms are read, and fullscreen is true if any of them is the fullscreen atom.
    for (const unsigned long state : property_items(xdisplay, window, "_NET_WM_STATE", XA_ATOM, 64)) {
      described.fullscreen = described.fullscreen || state == fullscreen;
    }
    found = described;
  }
  // Every request since the push runs inside the trap. Any X error raised meanwhile makes the pop
  // non-zero and discards the whole result.
  if (gdk_x11_display_error_trap_pop(display) != 0) return std::nullopt;
  return found;
}

}  // namespace tesmar::shell::gtk
