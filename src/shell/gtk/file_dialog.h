#pragma once
// The dialog facility's file and folder pickers (GTK file chooser).

#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace tesmar::shell::gtk {

// Options: directory, multiple, filters [{name, extensions}], defaultPath, title. `done` gets the
// chosen path (a text, or a list with `multiple`), or null when the user cancels. In automation
// mode a test may answer in the user's place (TESMAR_AUTOMATION_DIALOG_ANSWER).
void show_file_dialog(GtkWindow* parent, const nlohmann::json& options, bool save,
                      std::function<void(nlohmann::json)> done);

}  // namespace tesmar::shell::gtk
