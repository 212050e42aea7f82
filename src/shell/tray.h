#pragma once
// The shell's notification-area icon: its menu, its image and the events it reports.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "util/result.h"

namespace tesmar::shell {

class App;
using AppHandle = std::shared_ptr<App>;

// Straight RGBA rows, top to bottom, like a window's icon.
using TrayImage = WindowIcon;

struct MenuEntry {
  enum class Kind { Item, CheckItem, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool checked = false;  // check items only
};

struct TrayPosition {
  double x = 0;
  double y = 0;
};

// What happened on the icon. Hosts differ in what they report (see the backend).
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;         // clicks only
  ButtonState state = ButtonState::Up;  // single clicks only
  std::string tray_id;
  TrayPosition position;
};

// Handlers get the application with each call, so they need to capture nothing.
using TrayMenuHandler = std::function<void(const AppHandle& app, std::string_view item_id)>;
using TrayIconHandler = std::function<void(const AppHandle& app, const TrayIconEvent& event)>;

struct TrayBuilder {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  TrayMenuHandler on_menu_event;
  TrayIconHandler on_icon_event;
  TrayImage icon;
};

// A registered icon; it stays until the process ends.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_icon(const TrayImage& image) = 0;
  // Whether some notification area shows the icon now, so that the user can reach its menu. A host
  // may start or go away at any time. UI thread.
  virtual bool shown_in_notification_area() const = 0;
};

}  // namespace tesmar::shell
