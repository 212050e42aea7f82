/*
 * Client side of the update service. Each call opens its own system bus connection. It can check
 * whether the service's name is available there. It also sends the service the downloaded package
 * as a file descriptor, with its signature and version, and waits for the answer. Every failure
 * becomes text to show the user.
 */
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <string>

#include "platform/linux/bus_names.h"
#include "platform/linux/system_bus.h"
#include "platform/linux/update_service_bus.h"
#include "platform/update_service.h"

namespace tesmar::platform {
namespace {

std::string service_shown() { return std::string("the update service ") + kUpdateServiceName; }

}  // namespace

Status check_update_service_reachable() {
  auto bus = connect_system_bus();
  if (!bus) return fail(bus.error());
  if (!bus_name_available(bus->get(), kUpdateServiceName, true)) {
    return fail(service_shown() + " is neither running nor installed on the system bus");
  }
  return {};
}

Status install_through_update_service(const ReadOnlyFile& package, const std::string& signature,
                                      const std::string& version) {
  auto bus = connect_system_bus();
  if (!bus) return fail(bus.error());
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUnixFDList) descriptors = g_unix_fd_list_new();
  // The package travels as a descriptor in the message's list. The returned index is what the
  // call's 'h' argument carries.
  const gint handle = g_unix_fd_list_append(descriptors, package.native_descriptor(), &error);
  if (handle < 0) return fail("cannot hand the package to " + service_shown() + ": " + error_text(error));
  // No time limit: the user may take a while at the password dialog, and the package tool too.
  g_autoptr(GVariant) answer = g_dbus_connection_call_with_unix_fd_list_sync(
      bus->get(), kUpdateServiceName, kUpdateServicePath, kUpdateServiceInterface, kInstallUpdateMethod,
      g_variant_new("(hss)", handle, signature.c_str(), version.c_str()), G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE,
      G_MAXINT, descriptors, nullptr, nullptr, &error);
  if (answer != nullptr) return {};
  // This is non-null only when the service or the bus daemon sent an error reply. Local failures,
  // such as a closed connection, leave it null and fall to the last branch.
  g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
  // The service's own answer is ready to show; anything else kept the request from it.
  if (remote != nullptr && std::string(remote) == kUpdateServiceError) return fail(error_text(error));
  return fail(service_shown() + " did not install the update: " + error_text(error));
}

}  // namespace tesmar::platform
