/*
 * Decodes an in-memory PNG with libpng's simplified API: the header is read first, then the pixels
 * into a buffer sized from it.
 */
#include "tray/png_image.h"

#include <png.h>

#include <string>

namespace tesmar::tray {

Result<shell::TrayImage> decode_png(std::span<const std::uint8_t> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return fail("image could not be decoded: " + std::string(image.message));
  }
  // Setting the format after the header read has libpng convert any source to four 8-bit channels,
  // which PNG_IMAGE_SIZE then uses to size the buffer.
  image.format = PNG_FORMAT_RGBA;
  shell::TrayImage decoded;
  decoded.width = image.width;
  decoded.height = image.height;
  decoded.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return fail("image could not be decoded: " + std::string(image.message));
  }
  return decoded;
}

}  // namespace tesmar::tray
