/*
 * Opens a connection to the system bus that belongs to the caller alone and closes it after
 * flushing. It also turns GLib errors into text for the user.
 */
#include "platform/linux/system_bus.h"

namespace tesmar::platform {

void CloseBusConnection::operator()(GDBusConnection* bus) const {
  // Closing drops what is still queued, the last answer perhaps.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

Result<BusConnection> connect_system_bus() {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) return fail("cannot find the system bus: " + error_text(error));
  // The flags make GLib authenticate as a client and register with the bus daemon, so the
  // connection gets a unique name and can call and be called.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) return fail("cannot reach the system bus: " + error_text(error));
  return BusConnection(bus);
}

std::string error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  // Strips the remote error name from the message in place, so the caller's GError is changed as
  // well.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

}  // namespace tesmar::platform
