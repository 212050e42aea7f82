#pragma once
// The two built-in tray glyphs of the logo mark: 32x32 RGBA PNG files on a transparent ground.

#include <cstdint>
#include <span>

namespace tesmar::tray {

// #1D1D1F, for a light bar.
extern const std::span<const std::uint8_t> TRAY_ICON_DARK_GLYPH;
// #F5F5F7, for a dark bar and whenever its colour is not known.
extern const std::span<const std::uint8_t> TRAY_ICON_LIGHT_GLYPH;

}  // namespace tesmar::tray
