#pragma once
// The pickers' filters. Their extensions match in any letter case, as on systems whose dialogs
// ignore case: "mov" lists CLIP.MOV, clip.mov and Clip.Mov alike.

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tesmar::shell::gtk {

// The glob for names ending in "." and the extension, each letter in either case and every other
// character literal: "mp4" gives "*.[mM][pP]4". Patterns, unlike custom filters, also reach a
// desktop portal's dialog.
std::string any_case_extension_pattern(std::string_view extension);

// One filter of the dialog options ({name, extensions}); a floating reference.
GtkFileFilter* file_filter_for(const nlohmann::json& entry);

}  // namespace tesmar::shell::gtk
