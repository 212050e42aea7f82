#include "shell/gtk/x11_native.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace tesmar::shell::gtk {

void init_x11_threads() { XInitThreads(); }

std::optional<std::uintptr_t> x11_window_id(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(window));
}

void announce_initial_state(GdkWindow* window, bool skip_taskbar, bool above) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return;
  Display* display = GDK_WINDOW_XDISPLAY(window);
  Atom states[3];
  int count = 0;
  if (skip_taskbar) {
    states[count++] = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    states[count++] = XInternAtom(display, "_NET_WM_STATE_SKIP_PAGER", False);
  }
  if (above) states[count++] = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  if (count == 0) return;
  XChangeProperty(display, GDK_WINDOW_XID(window), XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(states), count);
}

}  // namespace tesmar::shell::gtk
