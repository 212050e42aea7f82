#pragma once
// Names on a D-Bus bus: whether a service can be reached under its name. GLib types: only the
// Linux code includes this.

#include <gio/gio.h>

#include <string>

namespace tesmar::platform {

// Whether some process owns `name` now, or (with `or_activatable`) the bus would start one.
bool bus_name_available(GDBusConnection* bus, const std::string& name, bool or_activatable);

}  // namespace tesmar::platform
