#pragma once
// The user's D-Bus session bus, for the desktop services reached through it. GLib types: only
// the Linux desktop code includes this.

#include <gio/gio.h>

namespace tesmar::platform {

// A new reference to the session bus connection, or nullptr when there is no session bus.
// A bus that goes away later never ends the process.
GDBusConnection* session_bus();

// As session_bus, but nullptr unless a session bus already runs: none is started (autolaunched)
// for the caller. For reads of services that a bus started that way could not hold.
GDBusConnection* running_session_bus();

}  // namespace tesmar::platform
