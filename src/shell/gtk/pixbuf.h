#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/context.h"

namespace tesmar::shell::gtk {

bool image_size_matches(const WindowIcon& image);

// A new pixbuf holding a copy of the image; nullptr when its size does not match its pixels.
GdkPixbuf* pixbuf_from_rgba(const WindowIcon& image);

}  // namespace tesmar::shell::gtk
