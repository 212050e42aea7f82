#pragma once
// The colour a window shows where nothing is drawn over it: around its view, and where the view has
// drawn nothing yet. UI thread only.

#include <gtk/gtk.h>

namespace tesmar::shell::gtk {

// Replaces the colour set before, if any.
void set_window_background(GtkWindow* window, const GdkRGBA& colour);

}  // namespace tesmar::shell::gtk
