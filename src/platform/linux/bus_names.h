#pragma once
// Names on a D-Bus bus: the bus daemon's own methods, and whether a service can be reached under
// its name. GLib types: only the Linux code includes this.

#include <gio/gio.h>

#include <string>

namespace tesmar::platform {

// A method of the bus daemon itself, such as RequestName: its answer of `reply_type`, or null
// (with `error` set when given). `timeout_ms` as GDBus takes it: -1 for its default.
GVariant* call_bus_daemon(GDBusConnection* bus, const char* method, GVariant* arguments, const char* reply_type,
                          int timeout_ms, GError** error);

// Whether some process owns `name` now, or (with `or_activatable`) the bus would start one.
bool bus_name_available(GDBusConnection* bus, const std::string& name, bool or_activatable);

}  // namespace tesmar::platform
