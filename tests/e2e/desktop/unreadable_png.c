/* Preloaded into the application, it makes every PNG read through libpng's simplified API fail
   as a damaged image would: the tray's glyph cannot be decoded, so the tray cannot be built. */
#include <png.h>
#include <stdio.h>

int png_image_begin_read_from_memory(png_imagep image, png_const_voidp memory, size_t size) {
  (void)memory;
  (void)size;
  image->warning_or_error = PNG_IMAGE_ERROR;
  snprintf(image->message, sizeof image->message, "%s", "unreadable for this test");
  return 0;
}
