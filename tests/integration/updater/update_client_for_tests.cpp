// Asks the update service on the system bus to install a package as the application does, from
// whatever process a test starts it as: "PACKAGE SIGNATURE VERSION". Prints the answer ("installed",
// or the error) and ends with 0 when the package was installed, 1 when not, 2 for wrong arguments.
//
// "--more N BYTES PACKAGE SIGNATURE VERSION" asks the same without waiting, then sends on the same
// connection N further calls that wait for their answers and N that ask for none, each with a
// descriptor of PACKAGE and a signature of BYTES bytes, and one more that waits; prints "refused: "
// and the answer of each call that waits, then "sent", then the first call's answer.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <cstdio>
#include <string>

#include "platform/linux/system_bus.h"
#include "platform/linux/update_service_bus.h"
#include "platform/os_error.h"
#include "platform/read_file.h"
#include "platform/update_service.h"

namespace {

using tesmar::platform::kInstallUpdateMethod;
using tesmar::platform::kUpdateServiceInterface;
using tesmar::platform::kUpdateServiceName;
using tesmar::platform::kUpdateServicePath;

constexpr int kAnswerTimeoutMs = 60'000;

GDBusMessage* install_call(const tesmar::platform::ReadOnlyFile& package, const std::string& signature,
                           const char* version) {
  GDBusMessage* call = g_dbus_message_new_method_call(kUpdateServiceName, kUpdateServicePath, kUpdateServiceInterface,
                                                      kInstallUpdateMethod);
  g_autoptr(GUnixFDList) descriptors = g_unix_fd_list_new();
  const gint handle = g_unix_fd_list_append(descriptors, package.native_descriptor(), nullptr);
  g_dbus_message_set_body(call, g_variant_new("(hss)", handle, signature.c_str(), version));
  g_dbus_message_set_unix_fd_list(call, descriptors);
  return call;
}

// The answer of a call, as the application would show it.
std::string answer_of(GDBusMessage* reply, GError* error) {
  if (reply == nullptr) return tesmar::platform::error_text(error);
  if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
    g_autoptr(GError) remote = nullptr;
    g_dbus_message_to_gerror(reply, &remote);
    return tesmar::platform::error_text(remote);
  }
  return "installed";
}

int ask_more(GDBusConnection* bus, const tesmar::platform::ReadOnlyFile& package, const char* signature,
             const char* version, int more, const std::string& large) {
  g_autoptr(GDBusMessage) first = install_call(package, signature, version);
  std::string first_answer;
  bool first_answered = false;
  struct Heard {
    std::string& answer;
    bool& answered;
  } heard{first_answer, first_answered};
  g_dbus_connection_send_message_with_reply(
      bus, first, G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& into = *static_cast<Heard*>(data);
        g_autoptr(GError) error = nullptr;
        g_autoptr(GDBusMessage) reply =
            g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
        into.answer = answer_of(reply, error);
        into.answered = true;
      },
      &heard);
  const auto wait_for_answer = [&](GDBusMessage* call) {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GDBusMessage) reply = g_dbus_connection_send_message_with_reply_sync(
        bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, kAnswerTimeoutMs, nullptr, nullptr, &error);
    std::printf("refused: %s\n", answer_of(reply, error).c_str());
  };
  for (int i = 0; i < more; ++i) {
    g_autoptr(GDBusMessage) call = install_call(package, large, version);
    wait_for_answer(call);
  }
  for (int i = 0; i < more; ++i) {
    g_autoptr(GDBusMessage) call = install_call(package, large, version);
    g_dbus_message_set_flags(call, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  }
  // Answered only after those before it on this connection.
  g_autoptr(GDBusMessage) last = install_call(package, large, version);
  wait_for_answer(last);
  std::printf("sent\n");
  std::fflush(stdout);
  while (!first_answered) g_main_context_iteration(nullptr, TRUE);
  std::printf("%s\n", first_answer.c_str());
  return first_answer == "installed" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int more = -1;
  std::string large;
  if (argc == 7 && std::string(argv[1]) == "--more") {
    more = std::stoi(argv[2]);
    large.assign(std::stoul(argv[3]), 'x');
    argv += 3;
    argc -= 3;
  }
  if (argc != 4) return 2;
  auto package = tesmar::platform::ReadOnlyFile::open(argv[1]);
  if (!package) {
    std::printf("cannot open %s: %s\n", argv[1], tesmar::platform::os_error_text(package.error()).c_str());
    return 2;
  }
  if (more >= 0) {
    auto bus = tesmar::platform::connect_system_bus();
    if (!bus) {
      std::printf("%s\n", bus.error().c_str());
      return 1;
    }
    return ask_more(bus->get(), *package, argv[2], argv[3], more, large);
  }
  const tesmar::Status installed = tesmar::platform::install_through_update_service(*package, argv[2], argv[3]);
  std::printf("%s\n", installed ? "installed" : installed.error().c_str());
  return installed ? 0 : 1;
}
