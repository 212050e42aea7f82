#pragma once
// Connections to the system bus, for both sides of the update service. GLib types: only the Linux
// code includes this.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "util/result.h"

namespace tesmar::platform {

struct CloseBusConnection {
  void operator()(GDBusConnection* bus) const;
};
using BusConnection = std::unique_ptr<GDBusConnection, CloseBusConnection>;

// A connection of its own to the system bus (the one $DBUS_SYSTEM_BUS_ADDRESS names, else the
// system's), never GLib's shared one, which ends the process when the bus goes away and keeps
// the address it was first made for. The error says why there is none.
Result<BusConnection> connect_system_bus();

// A GLib error's text, without the D-Bus error name a remote error starts with.
std::string error_text(GError* error);

}  // namespace tesmar::platform
