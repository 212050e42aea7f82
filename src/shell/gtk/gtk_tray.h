#pragma once
// The notification-area icon on Linux desktops. Where a StatusNotifierItem host runs (KDE
// Plasma, GNOME with the AppIndicator extension, most panels) the icon is a
// StatusNotifierItem with the menu exported over D-Bus; elsewhere it is an XEmbed tray icon.
// UI thread only.

#include <memory>

#include "shell/shell.h"

namespace tesmar::shell::gtk {

// Builds the icon. `app` is handed to the handlers with each event.
Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayBuilder builder, std::weak_ptr<App> app);

}  // namespace tesmar::shell::gtk
