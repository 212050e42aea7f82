#pragma once
// A window configured see-through shows the desktop through its page's clear parts only where a
// compositor runs. Elsewhere a window with an alpha channel comes out black wherever nothing has
// painted yet: its clear parts, itself until its page paints, and the frame the window manager puts
// around it. There it is an ordinary opaque window instead, filled with the colour its page fills it
// with. Its page learns which holds from its root element's data-composited ("true" or "false").
// UI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

namespace tesmar::shell::gtk {

// Whether the window's visual is the one its screen calls for now. A window's visual is chosen
// once, before it is realized: one that is wrong must be realized anew.
bool fits_screen(GtkWindow* window);

// Gives a window that is not realized the visual its screen calls for now. An opaque one has GTK
// draw its background colour under its view.
void fit_to_screen(GtkWindow* window);

// Tells the document `view` shows whether the screen is composited now, and gives the view and,
// where it is opaque, the window the colour the page then fills it with; `then` runs once that is
// done, or could not be done.
void follow_compositing(GtkWindow* window, WebKitWebView* view, std::function<void()> then);

}  // namespace tesmar::shell::gtk
