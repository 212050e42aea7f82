#include "tray/tray.h"

#include "clipboard/prompt_window.h"
#include "config/app_config.h"
#include "platform/desktop_theme.h"
#include "tasks/task_registry.h"
#include "tray/png_image.h"
#include "tray/tray_glyphs.h"

namespace tesmar::tray {
namespace {

using shell::MenuEntry;

std::vector<MenuEntry> tray_menu() {
  return {
      {MenuEntry::Kind::Item, std::string(kShowMainItem), "显示主界面", false},
      {MenuEntry::Kind::CheckItem, std::string(kClipboardToggleItem), "剪贴板监听",
       clipboard::clipboard_enabled_flag.load(std::memory_order_relaxed)},
      {MenuEntry::Kind::Separator, "", "", false},
      {MenuEntry::Kind::Item, std::string(kQuitItem), "退出", false},
  };
}

}  // namespace

Status build_tray(const shell::AppHandle& app) {
  shell::TrayBuilder builder;
  builder.id = std::string(TRAY_ID);
  builder.tooltip = std::string(TRAY_TOOLTIP);
  builder.menu = tray_menu();
  builder.on_menu_event = on_tray_menu_event;
  builder.on_icon_event = on_tray_icon_event;
  auto icon = theme_tray_icon();
  if (!icon) return fail(std::move(icon).error());
  builder.icon = std::move(*icon);
  return app->build_tray(builder);
}

std::span<const std::uint8_t> tray_glyph_for_panel(bool light_panel) {
  return light_panel ? TRAY_ICON_DARK_GLYPH : TRAY_ICON_LIGHT_GLYPH;
}

Result<shell::TrayImage> theme_tray_icon() {
  return decode_png(tray_glyph_for_panel(platform::desktop_panel_is_light()));
}

void refresh_tray_icon_for_theme(const shell::AppHandle& app) {
  auto icon = app->find_tray(TRAY_ID);
  auto image = theme_tray_icon();
  if (icon && image) (void)icon->set_icon(*image);
}

void on_tray_menu_event(const shell::AppHandle& app, std::string_view item_id) {
  if (item_id == kQuitItem) {
    quit_application(app);
  } else if (item_id == kClipboardToggleItem) {
    // Every writer of the flag runs on the UI thread, so read-then-write is enough. The check
    // mark flips by itself when the user clicks it.
    const bool was_on = clipboard::clipboard_enabled_flag.load(std::memory_order_relaxed);
    clipboard::clipboard_enabled_flag.store(!was_on, std::memory_order_relaxed);
    if (was_on) clipboard::hide_clip_prompt(app);
  } else if (item_id == kShowMainItem) {
    show_main_window(app);
  }
}

void quit_application(const shell::AppHandle& app) {
  // No prompt may appear while the process goes down.
  clipboard::clipboard_enabled_flag.store(false, std::memory_order_relaxed);
  // A helper that outlived us could never deliver: its file is placed by the task's waiter.
  tasks::end_all_tasks(kQuitCleanUpLimit);
  app->exit(0);
}

void on_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Kind::DoubleClick && event.button == shell::TrayIconEvent::Button::Left) {
    show_main_window(app);
  }
}

void show_main_window(const shell::AppHandle& app) {
  auto main_window = app->find_window(config::kMainWindowLabel);
  if (!main_window) return;
  // Closing the window took its taskbar button away; every request goes out whatever the others did.
  (void)main_window->set_skip_taskbar(false);
  (void)main_window->unminimize();
  (void)main_window->show();
  (void)main_window->set_focus();
}

bool tray_icon_shown(const shell::AppHandle& app) {
  const auto icon = app->find_tray(TRAY_ID);
  return icon != nullptr && icon->shown_in_notification_area();
}

}  // namespace tesmar::tray
