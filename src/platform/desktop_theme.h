#pragma once
// The desktop's light or dark colour-scheme preference, and notice of its changes.

#include <functional>
#include <memory>
#include <optional>

namespace tesmar::platform {

// True for a light theme, false for a dark one, nothing when no preference can be read.
std::optional<bool> desktop_uses_light_theme();

// Calls `changed` whenever the preference may have changed, on the thread that created the
// watch (its main loop) and until the watch is dropped.
class DesktopThemeWatch {
 public:
  virtual ~DesktopThemeWatch() = default;
};

std::unique_ptr<DesktopThemeWatch> watch_desktop_theme(std::function<void()> changed);

}  // namespace tesmar::platform
