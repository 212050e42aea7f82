/*
 * Assembles the built-in AppContext from constants: two window configurations, the capability
 * granted to both, a drawn default icon, bundle and updater settings, and the release's version.
 * The page assets are taken by value and moved in. Permissions are resolved last, from the
 * capability already stored in the context.
 */
#include "config/generated_context.h"

#include <cmath>

#include "config/app_config.h"
#include "config/release.h"
#include "shell/permissions.h"

namespace tesmar::config {
namespace {

shell::WindowConfig main_window() {
  shell::WindowConfig window;
  window.label = std::string(kMainWindowLabel);
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.width = 960;
  window.height = 720;
  // The page's paper colour: the window is dark from its first frame, not light until it paints.
  window.background_colour = shell::RgbColour{0x0B, 0x0B, 0x0D};
  return window;
}

// The prompt starts hidden and unfocused, frameless, transparent, on top and off the taskbar. Its
// 360 x 184 must match PROMPT_SIZE, from which prompt_position computes where the window goes.
shell::WindowConfig prompt_window() {
  shell::WindowConfig window;
  window.label = std::string(kPromptWindowLabel);
  window.url = "prompt.html";
  window.title = std::string(kProductName);
  window.width = 360;
  window.height = 184;
  window.visible = false;
  window.focus = false;
  window.resizable = false;
  window.decorations = false;
  window.transparent = true;
  window.shadow = false;
  window.always_on_top = true;
  window.skip_taskbar = true;
  return window;
}

// One capability names both window labels, so the main window and the prompt get the same
// permission sets.
shell::Capability ui_capability() {
  return shell::Capability{"ui-capability",
                           {std::string(kMainWindowLabel), std::string(kPromptWindowLabel)},
                           {"core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                            "core:path:default", "core:resources:default", "core:tray:default", "core:webview:default",
                            "core:window:default", "dialog:default", "process:default", "updater:default"}};
}

struct Rgba {
  std::uint8_t r, g, b, a;
};

// The pixel's offset is (y * width + x) * 4; for x = 3, y = 2 on a 16-wide icon that is 140. x and
// y must lie inside the icon, whose buffer holds width * height * 4 bytes.
void put(shell::WindowIcon& icon, std::uint32_t x, std::uint32_t y, Rgba colour) {
  const std::size_t at = (static_cast<std::size_t>(y) * icon.width + x) * 4;
  icon.rgba[at] = colour.r;
  icon.rgba[at + 1] = colour.g;
  icon.rgba[at + 2] = colour.b;
  icon.rgba[at + 3] = colour.a;
}

}  // namespace

shell::WindowIcon default_window_icon() {
  constexpr Rgba kPaper{0xFB, 0xFB, 0xFD, 0xFF};
  constexpr Rgba kUpper{0x1F, 0x1F, 0x21, 0xFF};
  constexpr Rgba kLower{0x20, 0x20, 0x22, 0xFF};
  constexpr Rgba kClear{0, 0, 0, 0};
  // 16 * 16 * 4 = 1024 bytes, all zero, before every pixel is overwritten below.
  shell::WindowIcon icon{16, 16, std::vector<std::uint8_t>(std::size_t{16} * 16 * 4)};
  // The logo mark scaled to the icon: a disc of radius 5 about (8, 8.5) cut along its
  // diameter, the upper half raised by two pixels above a one-pixel gap.
  for (std::uint32_t y = 0; y < 16; ++y) {
    for (std::uint32_t x = 0; x < 16; ++x) {
      // Only the four corner pixels are transparent, which rounds the square.
      const bool corner = (x == 0 || x == 15) && (y == 0 || y == 15);
      Rgba colour = corner ? kClear : kPaper;
      // Distances are taken from the pixel's centre: at (8, 12), dx = 0.5 and lower_dy = 4.0, so
      // hypot is about 4.03 <= 5 and the pixel is kLower. At (8, 8), lower_dy = 0 is not > 0 and
      // upper_dy = 2 is not < 0, so the pixel stays paper.
      const double dx = x + 0.5 - 8.0;
      const double lower_dy = y + 0.5 - 8.5;
      const double upper_dy = y + 0.5 - 6.5;
      // The lower half needs a row of 9 or more and the upper half a row of 5 or less, so the two
      // tests never claim the same pixel.
      if (lower_dy > 0 && std::hypot(dx, lower_dy) <= 5.0) colour = kLower;
      if (upper_dy < 0 && std::hypot(dx, upper_dy) <= 5.0) colour = kUpper;
      put(icon, x, y, colour);
    }
  }
  return icon;
}

shell::AppContext build_generated_context(shell::PageAssetSet assets) {
  const Release& release = built_in_release();
  shell::AppContext context;
  context.product_name = std::string(kProductName);
  context.version = std::string(release.version);
  context.identifier = std::string(kIdentifier);
  context.windows = {main_window(), prompt_window()};
  context.development = {"http://localhost:1420", "../dist"};
  context.bundle = {{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
                    "../licenses/FFmpeg-COPYING.LGPLv3",
                    std::string(release.version) + ".0",
                    std::string(kProductName),
                    std::string(kProductName),
                    std::string(kProductName)};
  context.facility_settings = nlohmann::json::object();
  // The updater gets a single endpoint, the release's public key and a passive install mode on
  // Windows.
  context.facility_settings["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(kUpdateEndpoint)})},
      {"pubkey", std::string(release.update_public_key)},
      {"windows", {{"installMode", "passive"}}},
  };
  // The semantic version comes from the release's numeric fields, not from parsing its version
  // string.
  context.package = {std::string(kProductName), shell::SemanticVersion{release.major, release.minor, release.patch},
                     std::string(kProductName), "Tesmar Windows desktop shell", "temsar"};
  context.default_window_icon = default_window_icon();
  context.assets = std::move(assets);
  context.capability = ui_capability();
  // The capability names only sets of the shell's own catalogue.
  context.permissions = *shell::resolve_capability(context.capability);
  return context;
}

}  // namespace tesmar::config
