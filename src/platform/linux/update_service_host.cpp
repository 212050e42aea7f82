#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/linux/bus_names.h"
#include "platform/linux/system_bus.h"
#include "platform/linux/update_service_bus.h"
#include "platform/update_service.h"

namespace tesmar::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='app.tesmar.desktop.UpdateInstaller'><method name='InstallUpdate'>"
    "<arg name='package' type='h' direction='in'/><arg name='signature' type='s' direction='in'/>"
    "<arg name='version' type='s' direction='in'/></method></interface></node>";

// The bus daemon's and polkit's own names and values.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAllowUserInteraction = 1;
constexpr const char* kNoAuthorisation = "no authorisation was given to install the update";

struct Service {
  const UpdateServiceSettings& settings;
  const std::function<Status(UpdateRequest&)>& install;
  GMainLoop* loop = nullptr;
  guint idle = 0;
  int exit_code = 0;
};

gboolean end_when_idle(gpointer data) {
  auto& service = *static_cast<Service*>(data);
  service.idle = 0;
  g_main_loop_quit(service.loop);
  return G_SOURCE_REMOVE;
}

void wait_for_next_request(Service& service) {
  service.idle = g_timeout_add(static_cast<guint>(service.settings.idle_time.count()), end_when_idle, &service);
}

// Asks polkit about the very connection that sent the request (its bus name, which names one
// process for as long as it lives), letting the desktop's agent ask the user for a password.
Status authorise(GDBusConnection* bus, const char* sender, const std::string& action) {
  GVariantBuilder subject;
  g_variant_builder_init(&subject, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&subject, "{sv}", "name", g_variant_new_string(sender));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer =
      g_dbus_connection_call_sync(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                  "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization",
                                  g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &subject, action.c_str(),
                                                nullptr, kAllowUserInteraction, ""),
                                  G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
  if (answer == nullptr) return fail(std::string(kNoAuthorisation) + " (cannot ask polkit: " + error_text(error) + ")");
  gboolean authorised = FALSE;
  gboolean challenge = FALSE;
  g_autoptr(GVariant) details = nullptr;
  g_variant_get(answer, "((bb@a{ss}))", &authorised, &challenge, &details);
  if (authorised) return {};
  const char* dismissed = nullptr;
  const bool was_dismissed = g_variant_lookup(details, "polkit.dismissed", "&s", &dismissed) != 0;
  return fail(std::string(kNoAuthorisation) +
              (was_dismissed ? " (the dialog was dismissed)" : " (polkit did not authorise it)"));
}

Result<UpdateRequest> take_request(GVariant* parameters, GDBusMethodInvocation* invocation) {
  gint32 handle = -1;
  const gchar* signature = nullptr;
  const gchar* version = nullptr;
  g_variant_get(parameters, "(h&s&s)", &handle, &signature, &version);
  GUnixFDList* descriptors = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  if (descriptors == nullptr || handle < 0 || handle >= g_unix_fd_list_get_length(descriptors)) {
    return fail("the request holds no descriptor of the package");
  }
  g_autoptr(GError) error = nullptr;
  const int fd = g_unix_fd_list_get(descriptors, handle, &error);
  if (fd < 0) return fail("cannot take the package's descriptor: " + error_text(error));
  return UpdateRequest{ReadOnlyFile::adopt(fd), signature, version};
}

void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* /*path*/, const gchar* /*interface*/,
                    const gchar* /*method*/, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  if (service.idle != 0) g_source_remove(std::exchange(service.idle, 0));
  Status done = authorise(bus, sender, service.settings.action);
  if (done) {
    auto request = take_request(parameters, invocation);
    done = request ? service.install(*request) : Status(fail(request.error()));
  }
  if (done) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, kUpdateServiceError, done.error().c_str());
  }
  wait_for_next_request(service);
}

void on_bus_closed(GDBusConnection* /*bus*/, gboolean /*remote*/, GError* /*error*/, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  service.exit_code = 1;
  std::fputs("tesmar-update-service: the system bus went away\n", stderr);
  g_main_loop_quit(service.loop);
}

// RequestName or ReleaseName of the service's name; the bus daemon's answer code.
Result<guint32> ask_bus_daemon(GDBusConnection* bus, const char* method, GVariant* arguments) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer = call_bus_daemon(bus, method, arguments, "(u)", -1, &error);
  if (answer == nullptr) return fail(error_text(error));
  guint32 code = 0;
  g_variant_get(answer, "(u)", &code);
  return code;
}

int give_up(const std::string& why) {
  std::fprintf(stderr, "tesmar-update-service: %s\n", why.c_str());
  return 1;
}

}  // namespace

int serve_update_requests(const UpdateServiceSettings& settings,
                          const std::function<Status(UpdateRequest& request)>& install) {
  // What it makes is root's alone; each file's own mode says so as well.
  ::umask(S_IRWXG | S_IRWXO);
  auto connected = connect_system_bus();
  if (!connected) return give_up(connected.error());
  GDBusConnection* bus = connected->get();
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Service service{settings, install, loop};
  const GDBusInterfaceVTable calls{on_method_call, nullptr, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  const guint object = g_dbus_connection_register_object(bus, kUpdateServicePath, node->interfaces[0], &calls, &service,
                                                         nullptr, &error);
  if (object == 0) return give_up("cannot offer " + std::string(kUpdateServicePath) + ": " + error_text(error));
  const gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &service);
  auto owned = ask_bus_daemon(bus, "RequestName", g_variant_new("(su)", kUpdateServiceName, kDoNotQueue));
  if (owned && *owned == kPrimaryOwner) {
    wait_for_next_request(service);
    g_main_loop_run(loop);
  } else {
    service.exit_code = give_up(std::string("cannot own the name ") + kUpdateServiceName +
                                (owned ? " (another process owns it)" : ": " + owned.error()));
  }
  if (service.exit_code == 0) {
    // Requests that reached it before it gave up its name are still answered.
    (void)ask_bus_daemon(bus, "ReleaseName", g_variant_new("(s)", kUpdateServiceName));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  if (service.idle != 0) g_source_remove(service.idle);
  g_signal_handler_disconnect(bus, closed);
  g_dbus_connection_unregister_object(bus, object);
  return service.exit_code;
}

}  // namespace tesmar::platform
