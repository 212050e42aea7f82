#pragma once
// The application's icon in the notification area: its menu (show the main window, switch
// clipboard watching, quit), its theme-matched image and what clicks on it do. UI thread only.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "shell/shell.h"

namespace tesmar::tray {

inline constexpr std::string_view TRAY_ID = "tesmar";
inline constexpr std::string_view TRAY_TOOLTIP = "Tesmar · 监听剪贴板中";

inline constexpr std::string_view kShowMainItem = "show-main";
inline constexpr std::string_view kClipboardToggleItem = "clipboard-toggle";
inline constexpr std::string_view kQuitItem = "quit";

// Builds the menu and the icon and registers it under TRAY_ID; the shell's or the image
// decoder's error otherwise.
Status build_tray(const shell::AppHandle& app);

// The glyph for the bar the icon sits on: near-black on a light bar, near-white on every other.
std::span<const std::uint8_t> tray_glyph_for_panel(bool light_panel);

// The decoded image for the desktop's bar as it is now.
Result<shell::TrayImage> theme_tray_icon();

// Re-chooses the registered icon's image; a missing icon or image leaves everything as it was.
void refresh_tray_icon_for_theme(const shell::AppHandle& app);

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id);

// How long quitting waits for the running tasks to clean up after ending them.
inline constexpr std::chrono::seconds kQuitCleanUpLimit{3};

// What "quit" does, and a logout too: clipboard watching off, every running task ended as a
// cancellation ends it (helpers with what they started) and given a few seconds to remove what it
// made, then the end with exit code 0.
void quit_application(const shell::AppHandle& app);

// A left double click shows the main window; every other event is ignored.
void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Brings "main" back with its taskbar button, un-minimised and focused.
void show_main_window(const shell::AppHandle& app);

// Whether a notification area shows the icon now: only then can a hidden main window be brought
// back through it.
bool tray_icon_shown(const shell::AppHandle& app);

}  // namespace tesmar::tray
