#include "platform/linux/session_bus.h"

namespace tesmar::platform {
namespace {

// The bus daemon answers these itself; a hung daemon must not hold the caller for long.
constexpr int kBusDaemonTimeoutMs = 1000;

GVariant* ask_bus_daemon(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                     kBusDaemonTimeoutMs, nullptr, nullptr);
}

}  // namespace

GDBusConnection* session_bus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr) g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

GDBusConnection* running_session_bus() {
  // Where GLib looks before it autolaunches a bus: the address in the environment, then the
  // user's runtime folder.
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
    const bool running = g_file_test(socket, G_FILE_TEST_EXISTS) != 0;
    g_free(socket);
    if (!running) return nullptr;
  }
  return session_bus();
}

bool bus_name_available(GDBusConnection* bus, const std::string& name, bool or_activatable) {
  if (GVariant* owned = ask_bus_daemon(bus, "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)")) {
    gboolean has_owner = FALSE;
    g_variant_get(owned, "(b)", &has_owner);
    g_variant_unref(owned);
    if (has_owner) return true;
  }
  if (!or_activatable) return false;
  GVariant* names = ask_bus_daemon(bus, "ListActivatableNames", nullptr, "(as)");
  if (names == nullptr) return false;
  bool found = false;
  GVariantIter* iter = nullptr;
  const gchar* each = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &each)) found = name == each;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

}  // namespace tesmar::platform
