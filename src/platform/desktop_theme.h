#pragma once
// Whether the bar that holds the notification area is light, as far as the desktop tells, and
// notice of changes to what it tells.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tesmar::platform {

// What the desktop says about its colours.
struct DesktopColourSettings {
  // XDG_CURRENT_DESKTOP: the desktop's names, separated by colons ("ubuntu:GNOME", "KDE").
  std::string current_desktop;
  // The settings portal's "color-scheme": 0 no preference, 1 prefers dark, 2 prefers light;
  // nothing when no portal answers.
  std::optional<std::uint32_t> portal_colour_scheme;
  // GNOME's "color-scheme" setting ("default", "prefer-dark", "prefer-light"), where it exists.
  std::optional<std::string> gsettings_colour_scheme;
};

DesktopColourSettings read_desktop_colour_settings();

// True only where the desktop states a light preference (the portal's 2, or GNOME's
// "prefer-light" when no portal answers) and its panel follows that preference (KDE Plasma).
// GNOME Shell's bar is dark in every scheme, and other panels are not known to follow it.
bool panel_is_light(const DesktopColourSettings& settings);

// panel_is_light of what the desktop says now.
bool desktop_panel_is_light();

// Calls `changed` whenever the preference may have changed, on the thread that created the
// watch (its main loop) and until the watch is dropped.
class DesktopThemeWatch {
 public:
  virtual ~DesktopThemeWatch() = default;
};

std::unique_ptr<DesktopThemeWatch> watch_desktop_theme(std::function<void()> changed);

}  // namespace tesmar::platform
