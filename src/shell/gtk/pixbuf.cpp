/*
 * Checks that an RGBA image holds width × height × 4 bytes, then wraps a copy of the bytes in a
 * GdkPixbuf with alpha, 8-bit channels and rows of width × 4.
 */
#include "shell/gtk/pixbuf.h"

namespace tesmar::shell::gtk {

bool image_size_matches(const WindowIcon& image) {
  // A zero width is rejected; a 2x3 image needs exactly 24 bytes.
  return image.width != 0 && image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4;
}

GdkPixbuf* pixbuf_from_rgba(const WindowIcon& image) {
  if (!image_size_matches(image)) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  // The pixbuf holds its own reference to the copied bytes, so dropping this one leaves the pixels
  // alive.
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace tesmar::shell::gtk
