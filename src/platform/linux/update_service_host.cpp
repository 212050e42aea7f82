#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/bus_names.h"
#include "platform/linux/copy_watch.h"
#include "platform/linux/polkit_check.h"
#include "platform/linux/system_bus.h"
#include "platform/linux/update_service_bus.h"
#include "platform/thread.h"
#include "platform/update_service.h"

namespace tesmar::platform {
namespace {

constexpr const char* kIntrospection =
    "<node><interface name='app.tesmar.desktop.UpdateInstaller'><method name='InstallUpdate'>"
    "<arg name='package' type='h' direction='in'/><arg name='signature' type='s' direction='in'/>"
    "<arg name='version' type='s' direction='in'/></method></interface></node>";

// The bus daemon's own values.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// A minisign signature file is a few hundred bytes and a version a few dozen. Nothing longer is an
// update, and a request keeps what it was sent for as long as its caller's dialog stays open.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::size_t kMaxVersionBytes = 256;

constexpr const char* kNoAuthorisation = "no authorisation was given to install the update";

struct Service;

// One caller's request, from its call to its answer. What it holds goes with it.
struct Request {
  enum class Stage { Authorising, Copying, Copied, Installing };

  Request(Service& service, std::string caller, GDBusMethodInvocation* invocation)
      : service(service), caller(std::move(caller)), invocation(invocation) {}
  ~Request() {
    if (caller_watch != 0) g_bus_unwatch_name(caller_watch);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  Service& service;
  std::string caller;
  GDBusMethodInvocation* invocation;    // answered once, when the request ends
  std::optional<ReadOnlyFile> package;  // the caller's, until the copy has begun
  std::string signature;
  std::string version;
  Stage stage = Stage::Authorising;
  guint caller_watch = 0;
  std::optional<PolkitCheck> check;
  std::uint64_t authorised = 0;  // its place among the authorised requests
  std::optional<PackageCopy> copy;
  std::unique_ptr<CopyWatch> copying;
  std::stop_source stop;
};

struct Service {
  Service(const UpdateServiceSettings& settings, UpdateServiceWork& work, GDBusConnection* bus, GMainLoop* loop)
      : settings(settings), work(work), bus(bus), loop(loop) {}

  const UpdateServiceSettings& settings;
  UpdateServiceWork& work;
  GDBusConnection* bus;
  GMainLoop* loop;
  // At most one for each caller.
  std::map<std::string, std::unique_ptr<Request>> requests;
  std::uint64_t calls = 0;
  std::uint64_t authorisations = 0;
  // The one request whose copy is being checked and installed, off the loop.
  Request* installing = nullptr;
  guint idle = 0;
  bool ending = false;
  int exit_code = 0;
};

// What the installing thread hands back to the loop.
struct Installed {
  Service& service;
  Status done;
};

void answer(GDBusMethodInvocation* invocation, const Status& done) {
  if (done) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, kUpdateServiceError, done.error().c_str());
  }
}

// Closes the descriptors a call carries: whatever it was, none is kept for it.
void close_descriptors(GDBusMethodInvocation* invocation) {
  GUnixFDList* descriptors = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  if (descriptors == nullptr) return;
  gint count = 0;
  gint* taken = g_unix_fd_list_steal_fds(descriptors, &count);
  for (gint i = 0; i < count; ++i) ::close(taken[i]);
  g_free(taken);
}

void refuse(GDBusMethodInvocation* invocation, const std::string& why) {
  close_descriptors(invocation);
  answer(invocation, fail(why));
}

Result<ReadOnlyFile> take_package(GDBusMethodInvocation* invocation, gint32 handle) {
  GUnixFDList* descriptors = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
  const gint count = descriptors != nullptr ? g_unix_fd_list_get_length(descriptors) : 0;
  if (handle < 0 || handle >= count) {
    close_descriptors(invocation);
    return fail("the request holds no descriptor of the package");
  }
  // Taken out of the message, which the request keeps until it answers, so held once.
  gint* taken = g_unix_fd_list_steal_fds(descriptors, nullptr);
  for (gint i = 0; i < count; ++i) {
    if (i != handle) ::close(taken[i]);
  }
  const int fd = taken[handle];
  g_free(taken);
  return ReadOnlyFile::adopt(fd);
}

gboolean end_when_idle(gpointer data);

// Ends the service once it is to end and nothing is in progress.
void quit_if_done(Service& service) {
  if (service.ending && service.requests.empty()) g_main_loop_quit(service.loop);
}

void wait_if_idle(Service& service) {
  if (service.ending || !service.requests.empty() || service.idle != 0) return;
  service.idle = g_timeout_add(static_cast<guint>(service.settings.idle_time.count()), end_when_idle, &service);
}

// Answers the request and lets go of all it holds: the copy's folder goes before the caller hears.
void finish(Service& service, Request& request, const Status& done) {
  const auto found = service.requests.find(request.caller);
  std::unique_ptr<Request> ended = std::move(found->second);
  service.requests.erase(found);
  GDBusMethodInvocation* invocation = ended->invocation;
  ended.reset();
  answer(invocation, done);
  wait_if_idle(service);
  quit_if_done(service);
}

void start_next_install(Service& service);

gboolean on_installed(gpointer data) {
  const std::unique_ptr<Installed> installed(static_cast<Installed*>(data));
  Service& service = installed->service;
  Request* request = std::exchange(service.installing, nullptr);
  finish(service, *request, installed->done);
  start_next_install(service);
  return G_SOURCE_REMOVE;
}

// Installs one copied request at a time, the first authorised first: a copy still being made holds
// none of those that are complete.
void start_next_install(Service& service) {
  // Without the bus, what has not begun is left.
  if (service.installing != nullptr || service.exit_code != 0) return;
  Request* next = nullptr;
  for (const auto& [caller, request] : service.requests) {
    if (request->stage == Request::Stage::Copied && (next == nullptr || request->authorised < next->authorised)) {
      next = request.get();
    }
  }
  if (next == nullptr) return;
  next->stage = Request::Stage::Installing;
  service.installing = next;
  // The request stays as it is until the thread hands back: nothing else touches it meanwhile.
  Status started = spawn_named_detached_thread("tesmar-install", [&service, next] {
    Status done = service.work.install(*next->copy, next->signature, next->version, next->stop.get_token());
    g_idle_add(on_installed, new Installed{service, std::move(done)});
  });
  if (!started) {
    service.installing = nullptr;
    finish(service, *next, fail("cannot start the installation: " + started.error()));
    start_next_install(service);
  }
}

void on_copied(Service& service, Request& request, const CopyOutcome& outcome) {
  if (outcome.step != CopyStep::Done) {
    finish(service, request, fail(service.work.copy_failure(outcome, *request.copy)));
    return;
  }
  request.copying.reset();
  request.stage = Request::Stage::Copied;
  start_next_install(service);
}

void on_authorisation(Service& service, Request& request, const PolkitAnswer& polkit) {
  if (!polkit.error.empty()) {
    finish(service, request, fail(std::string(kNoAuthorisation) + " (cannot ask polkit: " + polkit.error + ")"));
    return;
  }
  if (!polkit.authorised) {
    finish(service, request,
           fail(std::string(kNoAuthorisation) +
                (polkit.dismissed ? " (the dialog was dismissed)" : " (polkit did not authorise it)")));
    return;
  }
  request.authorised = ++service.authorisations;
  auto place = service.work.make_copy_place();
  if (!place) {
    finish(service, request, fail(place.error()));
    return;
  }
  request.copy.emplace(std::move(*place));
  auto copying =
      CopyWatch::start(request.package->native_descriptor(), request.copy->file.native_descriptor(),
                       service.settings.max_package_bytes, service.settings.copy_stall_limit,
                       [&service, &request](const CopyOutcome& outcome) { on_copied(service, request, outcome); });
  // The child has them now, and a write's error is its to tell.
  request.package.reset();
  (void)request.copy->file.close();  // NOLINT(bugprone-unused-return-value)
  if (!copying) {
    finish(service, request, fail("cannot copy the downloaded package: " + copying.error()));
    return;
  }
  request.copying = std::move(*copying);
  request.stage = Request::Stage::Copying;
}

// Nothing is kept of a request whose caller left the bus: its question to polkit is withdrawn, its
// copy ended and removed. An installation that has begun still runs to its end.
void on_caller_left(GDBusConnection* /*bus*/, const gchar* /*name*/, gpointer data) {
  auto& request = *static_cast<Request*>(data);
  if (request.stage == Request::Stage::Installing) {
    request.stop.request_stop();
    return;
  }
  finish(request.service, request, fail("the caller left the bus"));
}

void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar* /*path*/, const gchar* /*interface*/,
                    const gchar* /*method*/, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  GDBusMessage* message = g_dbus_method_invocation_get_message(invocation);
  // Its caller would not hear the answer, and keeping it would let any caller pile them up.
  if ((g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) != 0) {
    refuse(invocation, "a request must wait for its answer");
    return;
  }
  if (service.requests.contains(sender)) {
    refuse(invocation, "a request of this caller is already in progress");
    return;
  }
  gint32 handle = -1;
  const gchar* signature = nullptr;
  const gchar* version = nullptr;
  g_variant_get(parameters, "(h&s&s)", &handle, &signature, &version);
  if (std::strlen(signature) > kMaxSignatureBytes) {
    refuse(invocation, "the signature is longer than the " + std::to_string(kMaxSignatureBytes) + " bytes allowed");
    return;
  }
  if (std::strlen(version) > kMaxVersionBytes) {
    refuse(invocation, "the version is longer than the " + std::to_string(kMaxVersionBytes) + " bytes allowed");
    return;
  }
  auto package = take_package(invocation, handle);
  if (!package) {
    answer(invocation, fail(package.error()));
    return;
  }
  if (service.idle != 0) g_source_remove(std::exchange(service.idle, 0));
  auto made = std::make_unique<Request>(service, sender, invocation);
  Request& request = *made;
  service.requests.emplace(sender, std::move(made));
  request.package.emplace(std::move(*package));
  request.signature = signature;
  request.version = version;
  request.caller_watch = g_bus_watch_name_on_connection(bus, sender, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                                        on_caller_left, &request, nullptr);
  request.check.emplace(
      bus, sender, service.settings.action, "tesmar-update-" + std::to_string(++service.calls),
      [&service, &request](const PolkitAnswer& polkit) { on_authorisation(service, request, polkit); });
}

gboolean end_when_idle(gpointer data) {
  auto& service = *static_cast<Service*>(data);
  service.idle = 0;
  service.ending = true;
  // Calls that come later go to the next service the bus starts; those on their way are answered.
  if (GVariant* released =
          call_bus_daemon(service.bus, "ReleaseName", g_variant_new("(s)", kUpdateServiceName), "(u)", -1, nullptr)) {
    g_variant_unref(released);
  }
  g_main_loop_quit(service.loop);
  return G_SOURCE_REMOVE;
}

void on_bus_closed(GDBusConnection* /*bus*/, gboolean /*remote*/, GError* /*error*/, gpointer data) {
  auto& service = *static_cast<Service*>(data);
  service.exit_code = 1;
  std::fputs("tesmar-update-service: the system bus went away\n", stderr);
  g_main_loop_quit(service.loop);
}

// Waits for an installation that has begun, and answers what is left (onto a bus that may be
// gone).
void end_every_request(Service& service) {
  service.ending = true;
  for (const auto& [caller, request] : service.requests) request->stop.request_stop();
  while (service.installing != nullptr) g_main_context_iteration(nullptr, TRUE);
  while (!service.requests.empty()) {
    finish(service, *service.requests.begin()->second, fail("the update service is ending"));
  }
  // Withdrawn questions still come back once.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

Result<guint32> own_name(GDBusConnection* bus) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) answer =
      call_bus_daemon(bus, "RequestName", g_variant_new("(su)", kUpdateServiceName, kDoNotQueue), "(u)", -1, &error);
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

int serve_update_requests(const UpdateServiceSettings& settings, UpdateServiceWork& work) {
  // What it makes is root's alone; each file's own mode says so as well.
  ::umask(S_IRWXG | S_IRWXO);
  auto connected = connect_system_bus();
  if (!connected) return give_up(connected.error());
  GDBusConnection* bus = connected->get();
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Service service{settings, work, bus, loop};
  const GDBusInterfaceVTable calls{on_method_call, nullptr, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  const guint object = g_dbus_connection_register_object(bus, kUpdateServicePath, node->interfaces[0], &calls, &service,
                                                         nullptr, &error);
  if (object == 0) return give_up("cannot offer " + std::string(kUpdateServicePath) + ": " + error_text(error));
  const gulong closed = g_signal_connect(bus, "closed", G_CALLBACK(on_bus_closed), &service);
  auto owned = own_name(bus);
  if (owned && *owned == kPrimaryOwner) {
    wait_if_idle(service);
    for (;;) {
      g_main_loop_run(loop);
      if (service.exit_code != 0) break;
      // Calls that reached it before it gave up its name.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (service.requests.empty()) break;
    }
  } else {
    service.exit_code = give_up(std::string("cannot own the name ") + kUpdateServiceName +
                                (owned ? " (another process owns it)" : ": " + owned.error()));
  }
  end_every_request(service);
  if (service.idle != 0) g_source_remove(service.idle);
  g_signal_handler_disconnect(bus, closed);
  g_dbus_connection_unregister_object(bus, object);
  return service.exit_code;
}

}  // namespace tesmar::platform
