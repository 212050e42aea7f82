#include "shell/gtk/gtk_tray.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>

#include "platform/linux/session_bus.h"
#include "shell/gtk/pixbuf.h"
#include "shell/gtk/x11_native.h"

namespace tesmar::shell::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr int kWatcherTimeoutMs = 1000;

// A StatusNotifierItem shows only where a watcher runs and some host has registered with it, on
// a bus that already runs (one started for this question would have neither).
bool status_notifier_host_present() {
  GDBusConnection* bus = platform::running_session_bus();
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  const bool registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value) != 0;
  g_variant_unref(value);
  g_variant_unref(reply);
  return registered;
}

// What the icon has in common on every host: the menu and the way to the handlers.
class GtkTray : public TrayIcon {
 public:
  GtkTray(TrayBuilder builder, std::weak_ptr<App> app)
      : builder_(std::move(builder)), app_(std::move(app)), menu_(gtk_menu_new()) {
    g_object_ref_sink(menu_);
    for (const MenuEntry& entry : builder_.menu) add_menu_entry(entry);
    gtk_widget_show_all(menu_);
  }
  ~GtkTray() override {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  const std::string& id() const override { return builder_.id; }

 protected:
  GtkMenu* menu() const { return GTK_MENU(menu_); }
  const TrayBuilder& builder() const { return builder_; }

  void report_icon_event(TrayIconEvent event) const {
    auto app = app_.lock();
    if (app == nullptr || !builder_.on_icon_event) return;
    event.tray_id = builder_.id;
    builder_.on_icon_event(app, event);
  }

 private:
  struct ItemBinding {
    const GtkTray* tray;
    std::string item_id;
  };

  void add_menu_entry(const MenuEntry& entry) {
    GtkWidget* item = nullptr;
    switch (entry.kind) {
      case MenuEntry::Kind::Separator:
        gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
        return;
      case MenuEntry::Kind::CheckItem:
        item = gtk_check_menu_item_new_with_label(entry.text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), static_cast<gboolean>(entry.checked));
        break;
      case MenuEntry::Kind::Item:
        item = gtk_menu_item_new_with_label(entry.text.c_str());
        break;
    }
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          const auto* binding = static_cast<const ItemBinding*>(data);
          binding->tray->report_menu_choice(binding->item_id);
        }),
        new ItemBinding{this, entry.id}, [](gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }

  void report_menu_choice(const std::string& item_id) const {
    auto app = app_.lock();
    if (app != nullptr && builder_.on_menu_event) builder_.on_menu_event(app, item_id);
  }

  TrayBuilder builder_;
  std::weak_ptr<App> app_;
  GtkWidget* menu_;
};

TrayIconEvent::Button button_of(guint button) {
  if (button == GDK_BUTTON_SECONDARY) return TrayIconEvent::Button::Right;
  if (button == GDK_BUTTON_MIDDLE) return TrayIconEvent::Button::Middle;
  return TrayIconEvent::Button::Left;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// An XEmbed tray icon. It reports presses, releases and double clicks. Releasing the left or
// the right button opens the menu; after a left release it waits for the double-click time, so
// that a double click does not open the menu as well. That wait runs on the application's clock:
// an application that was busy finds it over before it has read the second press of a double
// click, and the menu's grab would then take the double click from the icon. So the menu waits
// for what the display has sent, and any press ends the wait.
class StatusIconTray final : public GtkTray {
 public:
  StatusIconTray(TrayBuilder builder, std::weak_ptr<App> app)
      : GtkTray(std::move(builder), std::move(app)), icon_(gtk_status_icon_new()) {
    // The icon keeps the program's window class: gtk_status_icon_set_name would destroy and remap
    // its window while the tray embeds it, which GDK reports as a critical error.
    gtk_status_icon_set_title(icon_, this->builder().tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, this->builder().tooltip.c_str());
    (void)set_icon(this->builder().icon);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_press), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~StatusIconTray() override {
    if (pending_menu_ != 0) g_source_remove(pending_menu_);
    g_signal_handlers_disconnect_by_data(icon_, this);
    g_object_unref(icon_);
  }
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

  Status set_icon(const TrayImage& image) override {
    GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
    if (pixbuf == nullptr) return fail("the tray image's size does not match its pixels");
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
    return {};
  }

  // Embedded by an XEmbed tray, one that started after the icon too.
  bool shown_in_notification_area() const override { return gtk_status_icon_is_embedded(icon_) != 0; }

 private:
  static gboolean on_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<StatusIconTray*>(self);
    TrayIconEvent reported;
    reported.button = button_of(event->button);
    reported.position = {event->x_root, event->y_root};
    if (event->type == GDK_2BUTTON_PRESS) {
      tray->cancel_pending_menu();
      tray->double_clicked_ = true;
      reported.kind = TrayIconEvent::Kind::DoubleClick;
    } else if (event->type == GDK_BUTTON_PRESS) {
      tray->cancel_pending_menu();
      reported.kind = TrayIconEvent::Kind::Click;
      reported.state = TrayIconEvent::ButtonState::Down;
    } else {
      return TRUE;
    }
    tray->report_icon_event(reported);
    return TRUE;
  }

  static gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<StatusIconTray*>(self);
    TrayIconEvent reported;
    reported.kind = TrayIconEvent::Kind::Click;
    reported.button = button_of(event->button);
    reported.state = TrayIconEvent::ButtonState::Up;
    reported.position = {event->x_root, event->y_root};
    tray->report_icon_event(reported);
    // The release that ends a double click opens nothing.
    if (std::exchange(tray->double_clicked_, false)) return TRUE;
    if (event->button == GDK_BUTTON_SECONDARY) {
      tray->open_menu(event->button, event->time);
    } else if (event->button == GDK_BUTTON_PRIMARY) {
      tray->open_menu_unless_double_click();
    }
    return TRUE;
  }

  void open_menu(guint button, guint32 time) {
    gtk_menu_popup(menu(), nullptr, nullptr, gtk_status_icon_position_menu, icon_, button, time);
  }

  void open_menu_unless_double_click() {
    cancel_pending_menu();
    menu_deferrals_ = 0;
    gint wait_ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &wait_ms, nullptr);
    pending_menu_ = g_timeout_add(static_cast<guint>(wait_ms), open_pending_menu, this);
  }

  static gboolean open_pending_menu(gpointer self) {
    auto* tray = static_cast<StatusIconTray*>(self);
    if (tray->menu_deferrals_ < kMaxMenuDeferrals && x11_events_waiting(gdk_display_get_default())) {
      ++tray->menu_deferrals_;
      tray->pending_menu_ = g_timeout_add(kMenuDeferralMs, open_pending_menu, self);
      return G_SOURCE_REMOVE;
    }
    tray->pending_menu_ = 0;
    tray->open_menu(0, gtk_get_current_event_time());
    return G_SOURCE_REMOVE;
  }

  void cancel_pending_menu() {
    if (pending_menu_ != 0) g_source_remove(std::exchange(pending_menu_, 0));
  }

  // Bounded, so that a display that never stops sending cannot keep the menu away.
  static constexpr int kMaxMenuDeferrals = 20;
  static constexpr guint kMenuDeferralMs = 10;

  GtkStatusIcon* icon_;
  guint pending_menu_ = 0;
  int menu_deferrals_ = 0;
  bool double_clicked_ = false;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// Where the StatusNotifierItem's host finds the icon image: a PNG file named after its pixels,
// in the user's runtime folder.
class IconFolder {
 public:
  IconFolder() : path_(g_build_filename(g_get_user_runtime_dir(), "tesmar", "tray", nullptr)) {}
  ~IconFolder() { g_free(path_); }
  IconFolder(const IconFolder&) = delete;
  IconFolder& operator=(const IconFolder&) = delete;

  const char* path() const { return path_; }

  // The icon name of the written image.
  Result<std::string> write(const TrayImage& image) const {
    if (g_mkdir_with_parents(path_, 0700) != 0) return fail(std::string("cannot create ") + path_);
    const std::string name = "tesmar-tray-" + content_hash(image);
    gchar* file = g_strconcat(path_, "/", name.c_str(), ".png", nullptr);
    gchar* partial = g_strconcat(file, ".part", nullptr);
    GdkPixbuf* pixbuf = pixbuf_from_rgba(image);
    GError* error = nullptr;
    const bool written = pixbuf != nullptr && gdk_pixbuf_save(pixbuf, partial, "png", &error, nullptr) != 0 &&
                         g_rename(partial, file) == 0;
    std::string why = error != nullptr ? error->message : "cannot write the tray image";
    if (error != nullptr) g_error_free(error);
    if (pixbuf != nullptr) g_object_unref(pixbuf);
    if (!written) g_remove(partial);
    g_free(partial);
    g_free(file);
    if (!written) return fail(std::move(why));
    return name;
  }

 private:
  static std::string content_hash(const TrayImage& image) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    const auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
    for (const std::uint32_t side : {image.width, image.height}) {
      for (int shift = 0; shift < 32; shift += 8) mix(static_cast<std::uint8_t>(side >> shift));
    }
    for (const std::uint8_t byte : image.rgba) mix(byte);
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    return hex;
  }

  gchar* path_;
};

// A StatusNotifierItem with its menu exported over D-Bus. Hosts open the menu on clicks
// themselves and report no clicks to the application.
class IndicatorTray final : public GtkTray {
 public:
  IndicatorTray(TrayBuilder builder, std::weak_ptr<App> app, const std::string& icon_name)
      : GtkTray(std::move(builder), std::move(app)),
        indicator_(app_indicator_new_with_path(this->builder().id.c_str(), icon_name.c_str(),
                                               APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder_.path())) {
    app_indicator_set_title(indicator_, this->builder().tooltip.c_str());
    app_indicator_set_menu(indicator_, menu());
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~IndicatorTray() override { g_object_unref(indicator_); }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  static Result<std::string> write_icon(const TrayImage& image) { return IconFolder().write(image); }

  Status set_icon(const TrayImage& image) override {
    auto name = folder_.write(image);
    if (!name) return fail(std::move(name).error());
    app_indicator_set_icon_full(indicator_, name->c_str(), builder().tooltip.c_str());
    return {};
  }

  // An XEmbed tray the indicator may fall back to is not counted: in doubt the main window is
  // minimised, which the taskbar reaches either way.
  bool shown_in_notification_area() const override { return status_notifier_host_present(); }

 private:
  IconFolder folder_;
  AppIndicator* indicator_;
};

}  // namespace

Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayBuilder builder, std::weak_ptr<App> app) {
  if (!image_size_matches(builder.icon)) return fail("the tray image's size does not match its pixels");
  if (status_notifier_host_present()) {
    // An icon that cannot be handed to the host still shows in an XEmbed tray.
    if (auto icon_name = IndicatorTray::write_icon(builder.icon)) {
      return std::shared_ptr<TrayIcon>(std::make_shared<IndicatorTray>(std::move(builder), std::move(app), *icon_name));
    }
  }
  return std::shared_ptr<TrayIcon>(std::make_shared<StatusIconTray>(std::move(builder), std::move(app)));
}

}  // namespace tesmar::shell::gtk
