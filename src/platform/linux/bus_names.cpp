/*
 * Asks the bus daemon itself about names. call_bus_daemon is the one synchronous call to the
 * daemon's interface. bus_name_available uses it with a one-second limit: it first asks whether
 * the name has an owner and then, only when asked to, whether the name is among those the bus can
 * start a service for.
 */
#include "platform/linux/bus_names.h"

namespace tesmar::platform {
namespace {

// The bus daemon answers these itself; a hung daemon must not hold the caller for long.
constexpr int kBusDaemonTimeoutMs = 1000;

GVariant* ask_bus_daemon(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type) {
  return call_bus_daemon(bus, method, arguments, reply_type, kBusDaemonTimeoutMs, nullptr);
}

}  // namespace

GVariant* call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type,
                          int timeout_ms, GError** error) {
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, arguments, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, timeout_ms,
                                     nullptr, error);
}

bool bus_name_available(GDBusConnection* bus, const std::string& name, bool or_activatable) {
  // A failed or timed-out NameHasOwner call counts as no owner, and the check falls through to the
  // activatable names.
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
  // "&s" borrows each string from the reply, so the reply is released only after the loop, which
  // stops at the first match.
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &each)) found = name == each;
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

}  // namespace tesmar::platform
