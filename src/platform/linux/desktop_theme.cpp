/*
 * Reads the desktop's preferred colour scheme from the desktop portal's settings over the session
 * bus and, only when no portal answers, from GNOME's interface settings. It combines that with
 * XDG_CURRENT_DESKTOP to decide whether the panel is light. GioThemeWatch listens to both sources
 * at once: the portal's SettingChanged signal and the GSettings key's change signal. It calls its
 * callback for either one without reading the new value, so the caller rereads through
 * read_desktop_colour_settings.
 */
#include <gio/gio.h>

#include <string>
#include <string_view>

#include "platform/desktop_theme.h"
#include "platform/linux/session_bus.h"

namespace tesmar::platform {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kSchemeKey = "color-scheme";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";
// A portal that is slow to answer is no reason to hold up the start.
constexpr int kPortalTimeoutMs = 500;

// The portal's color-scheme number that counts as preferring light; any other number, or none,
// counts as not light.
constexpr std::uint32_t kPortalPrefersLight = 2;
// The desktops whose panel takes the colours of the stated preference.
constexpr std::string_view kPanelFollowsPreference[] = {"KDE"};

// The portal's number, however deeply the reply nests it.
std::optional<std::uint32_t> portal_number(GVariant* value) {
  // Unwraps one variant level per turn and releases the outer one, so Read's nested reply and
  // ReadOne's give the same number; a value that is not a uint32 gives nothing.
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value == nullptr) return std::nullopt;
  std::optional<std::uint32_t> number;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) number = g_variant_get_uint32(value);
  g_variant_unref(value);
  return number;
}

std::optional<std::uint32_t> read_portal_scheme() {
  // A bus autolaunched for this read would hold no portal.
  GDBusConnection* bus = running_session_bus();
  if (bus == nullptr) return std::nullopt;
  std::optional<std::uint32_t> scheme;
  // ReadOne is the current method; Read (one variant deeper) is what older portals offer.
  for (const char* method : {"ReadOne", "Read"}) {
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalSettings, method,
                                                  g_variant_new("(ss)", kAppearance, kSchemeKey), G_VARIANT_TYPE("(v)"),
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, nullptr);
    // A failed call (no portal, an unknown method, a timeout) moves on to the next method; the
    // first reply ends the loop, even when its value is no number.
    if (reply == nullptr) continue;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    scheme = portal_number(value);
    break;
  }
  // The reference from running_session_bus is released here.
  g_object_unref(bus);
  return scheme;
}

// GSettings aborts on unknown schemas and keys, so both are looked up first.
GSettings* interface_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;
  // TRUE searches the parent schema sources as well.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
  if (schema == nullptr) return nullptr;
  GSettings* settings =
      g_settings_schema_has_key(schema, kSchemeKey) != 0 ? g_settings_new_full(schema, nullptr, nullptr) : nullptr;
  g_settings_schema_unref(schema);
  return settings;
}

std::optional<std::string> read_gsettings_scheme() {
  GSettings* settings = interface_settings();
  if (settings == nullptr) return std::nullopt;
  gchar* value = g_settings_get_string(settings, kSchemeKey);
  // A null string reads as empty, which panel_is_light treats as not preferring light.
  std::string scheme = value != nullptr ? value : "";
  g_free(value);
  g_object_unref(settings);
  return scheme;
}

bool panel_follows_preference(std::string_view current_desktop) {
  // XDG_CURRENT_DESKTOP may list several names split by colons, each compared whole: "ubuntu:KDE"
  // checks ubuntu, then matches KDE, while "KDE6" matches nothing.
  while (!current_desktop.empty()) {
    const std::size_t colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    for (const std::string_view follower : kPanelFollowsPreference) {
      if (name == follower) return true;
    }
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return false;
}

class GioThemeWatch final : public DesktopThemeWatch {
 public:
  explicit GioThemeWatch(std::function<void()> changed) : changed_(std::move(changed)) {
    bus_ = running_session_bus();
    if (bus_ != nullptr) {
      subscription_ =
          g_dbus_connection_signal_subscribe(bus_, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, this, nullptr);
    }
    settings_ = interface_settings();
    if (settings_ != nullptr) {
      // The "changed::" detail limits the handler to the color-scheme key.
      const std::string signal = std::string("changed::") + kSchemeKey;
      g_signal_connect(settings_, signal.c_str(), G_CALLBACK(on_gsettings_changed), this);
      // GSettings reports changes only of keys that were read once.
      g_free(g_settings_get_string(settings_, kSchemeKey));
    }
  }
  ~GioThemeWatch() override {
    if (settings_ != nullptr) {
      // Disconnects by this pointer, so no change signal reaches a destroyed watch.
      g_signal_handlers_disconnect_by_data(settings_, this);
      g_object_unref(settings_);
    }
    if (bus_ != nullptr) {
      if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
  }
  GioThemeWatch(const GioThemeWatch&) = delete;
  GioThemeWatch& operator=(const GioThemeWatch&) = delete;

 private:
  static void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self) {
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // Parameters of another shape are ignored because g_variant_get needs the exact type; the null
    // target skips the new value.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    g_variant_get(parameters, "(&s&sv)", &space, &key, nullptr);
    if (std::string_view(space) == kAppearance && std::string_view(key) == kSchemeKey) {
      static_cast<GioThemeWatch*>(self)->changed_();
    }
  }
  static void on_gsettings_changed(GSettings*, const gchar*, gpointer self) {
    static_cast<GioThemeWatch*>(self)->changed_();
  }

  std::function<void()> changed_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  GSettings* settings_ = nullptr;
};

}  // namespace

DesktopColourSettings read_desktop_colour_settings() {
  DesktopColourSettings settings;
  // An unset variable leaves the desktop empty, which matches no panel follower.
  if (const char* desktop = g_getenv("XDG_CURRENT_DESKTOP")) settings.current_desktop = desktop;
  settings.portal_colour_scheme = read_portal_scheme();
  // GNOME's own setting counts only where no portal speaks for the desktop.
  if (!settings.portal_colour_scheme) settings.gsettings_colour_scheme = read_gsettings_scheme();
  return settings;
}

bool panel_is_light(const DesktopColourSettings& settings) {
  // The portal's number decides when present; otherwise only the text "prefer-light" counts. Light
  // also needs a desktop whose panel follows the preference, so a GNOME session that prefers light
  // gives false.
  const bool prefers_light = settings.portal_colour_scheme ? *settings.portal_colour_scheme == kPortalPrefersLight
                                                           : settings.gsettings_colour_scheme == "prefer-light";
  return prefers_light && panel_follows_preference(settings.current_desktop);
}

bool desktop_panel_is_light() { return panel_is_light(read_desktop_colour_settings()); }

std::unique_ptr<DesktopThemeWatch> watch_desktop_theme(std::function<void()> changed) {
  return std::make_unique<GioThemeWatch>(std::move(changed));
}

}  // namespace tesmar::platform
