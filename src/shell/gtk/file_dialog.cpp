/*
 * Opens GTK's native file chooser for the dialog facility's open, folder and save pickers and
 * hands the result to a callback once the user answers. The JSON options pick the action, the
 * title, multiple selection, the filters from file_filter_for and a start path. A heap DialogState
 * carries the callback into the response handler, which owns and frees it, converts the chosen
 * names and releases the dialog. In automation mode an answer file can stand in for the user, and
 * the callback then runs at once without any dialog.
 */
#include "shell/gtk/file_dialog.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/gtk/file_filter.h"
#include "util/text.h"

namespace tesmar::shell::gtk {
namespace {

// A missing or non-string option reads as empty, which callers treat as unset.
std::string text_option(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Only a JSON true counts; the text "true" or the number 1 read as false.
bool bool_option(const nlohmann::json& options, const char* key) {
  const auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

void add_filters(GtkFileChooser* chooser, const nlohmann::json& options) {
  const auto filters = options.find("filters");
  if (filters == options.end() || !filters->is_array()) return;
  // Entries that are not objects are skipped.
  for (const auto& entry : *filters) {
    if (entry.is_object())
      gtk_file_chooser_add_filter(chooser, file_filter_for(entry));  // takes the floating reference
  }
}

// In automation mode a test answers the pickers in the user's place: the file named by
// TESMAR_AUTOMATION_DIALOG_ANSWER holds the answer as JSON (a path, a list of paths, or null
// for a cancelled dialog). Without that file the real dialog opens.
std::optional<nlohmann::json> automation_answer() {
  // TESMAR_AUTOMATION must be exactly "1"; an unreadable answer file or one that is not JSON falls
  // back to the real dialog. The parsed answer is passed on as it is, whatever the options asked
  // for.
  const char* automation = g_getenv("TESMAR_AUTOMATION");
  const char* answer_file = g_getenv("TESMAR_AUTOMATION_DIALOG_ANSWER");
  if (automation == nullptr || std::string_view(automation) != "1" || answer_file == nullptr) return std::nullopt;
  gchar* text = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(answer_file, &text, &size, nullptr)) return std::nullopt;
  nlohmann::json answer = nlohmann::json::parse(std::string_view(text, size), nullptr, false);
  g_free(text);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

struct DialogState {
  bool multiple = false;
  std::function<void(nlohmann::json)> done;
};

}  // namespace

void show_file_dialog(GtkWindow* parent, const nlohmann::json& options, bool save,
                      std::function<void(nlohmann::json)> done) {
  if (auto answer = automation_answer()) {
    done(std::move(*answer));
    return;
  }
  const bool directory = bool_option(options, "directory");
  // Saving takes precedence, so directory set to true on a save still gives a save dialog.
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = text_option(options, "title");
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // multiple is ignored when saving. The response handler takes ownership of this state with a
  // unique_ptr and frees it.
  auto* state = new DialogState{!save && bool_option(options, "multiple"), std::move(done)};
  gtk_file_chooser_set_select_multiple(chooser, state->multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options);
  // For saving, or a start path that is not an existing directory, the path is set as the chosen
  // file name; an existing directory opens as the current folder instead.
  if (const std::string start = text_option(options, "defaultPath"); !start.empty()) {
    if (save || !g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    } else {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    }
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     std::unique_ptr<DialogState> owned(static_cast<DialogState*>(data));
                     nlohmann::json chosen = nullptr;
                     // Any response other than accept, closing the dialog included, leaves chosen
                     // null, which the caller reads as cancelled.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       nlohmann::json paths = nlohmann::json::array();
                       for (GSList* item = files; item != nullptr; item = item->next) {
                         // File names go through utf8_lossy, so the JSON holds valid UTF-8 even
                         // for names in another encoding.
                         paths.push_back(text::utf8_lossy(static_cast<const char*>(item->data)));
                       }
                       g_slist_free_full(files, g_free);
                       // With multiple the list is passed even when empty; otherwise the first
                       // name, or null when there is none.
                       if (owned->multiple) {
                         chosen = std::move(paths);
                       } else if (!paths.empty()) {
                         chosen = paths.front();
                       }
                     }
                     owned->done(std::move(chosen));
                     // Released only after done has run; this balances the reference
                     // gtk_file_chooser_native_new returned.
                     g_object_unref(native);
                   }),
                   state);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tesmar::shell::gtk
