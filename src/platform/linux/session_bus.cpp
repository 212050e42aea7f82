#include "platform/linux/session_bus.h"

namespace tesmar::platform {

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

}  // namespace tesmar::platform
