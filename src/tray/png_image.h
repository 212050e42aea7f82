#pragma once
// Decoding the built-in PNG images.

#include <cstdint>
#include <span>

#include "shell/tray.h"
#include "util/result.h"

namespace tesmar::tray {

// The image as straight RGBA rows, or the decoder's error.
Result<shell::TrayImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace tesmar::tray
