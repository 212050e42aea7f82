#include "platform/file_manager.h"

#include <gio/gio.h>

#include <cerrno>
#include <memory>

#include "platform/linux/bus_names.h"
#include "platform/linux/session_bus.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace tesmar::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// A file manager started on demand may take a while to come up; nobody waits for it.
constexpr int kFileManagerTimeoutMs = 25000;

// The desktop's generic opener, given the folder as a URI so that no path reads as an option.
Status open_folder_with_opener(const std::string& folder_uri) {
  gchar* opener = g_find_program_in_path("xdg-open");
  if (opener == nullptr) return fail(os_error_text(ENOENT));
  ProcessCommand command;
  command.program = opener;
  command.args = {folder_uri};
  g_free(opener);
  auto child = spawn_process(command);
  if (!child) return fail(std::move(child).error());
  // The opener ends by itself; someone must collect its exit status.
  auto owned = std::make_shared<ChildProcess>(std::move(*child));
  (void)spawn_named_detached_thread("tesmar-opener", [owned] { (void)owned->wait(); });
  return {};
}

struct PendingShow {
  std::string folder_uri;
};

void on_file_manager_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  g_error_free(error);
  // The page was already answered; the opener is the last resort.
  (void)open_folder_with_opener(pending->folder_uri);
}

}  // namespace

std::string file_uri(const std::filesystem::path& absolute) {
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "file://" + absolute.string();
  g_free(uri);
  return text;
}

Status show_in_file_manager(const std::filesystem::path& target, bool select) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(target, error);
  if (error) return fail(os_error_text(error.value()));
  // "a/b/" names the folder b: without its empty last part the parent is a's.
  if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
    absolute = absolute.parent_path();
  }
  const std::string target_uri = file_uri(absolute);
  const std::string folder_uri = select ? file_uri(absolute.parent_path()) : target_uri;

  GDBusConnection* bus = session_bus();
  if (bus == nullptr || !bus_name_available(bus, kFileManagerName, true)) {
    if (bus != nullptr) g_object_unref(bus);
    return open_folder_with_opener(folder_uri);
  }
  const gchar* uris[] = {target_uri.c_str(), nullptr};
  g_dbus_connection_call(bus, kFileManagerName, kFileManagerPath, kFileManagerName,
                         select ? "ShowItems" : "ShowFolders", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, on_file_manager_answer,
                         new PendingShow{folder_uri});
  g_object_unref(bus);
  return {};
}

}  // namespace tesmar::platform
