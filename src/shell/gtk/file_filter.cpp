/*
 * Turns the dialog options' filter entries into GTK file filters whose extension globs ignore
 * letter case: file_filter_for names the filter and adds one glob per string extension, built by
 * any_case_extension_pattern.
 */
#include "shell/gtk/file_filter.h"

#include <string_view>

#include "util/text.h"

namespace tesmar::shell::gtk {
namespace {

// g_unichar_to_utf8 writes at most six bytes and returns how many, so only the encoded bytes are
// appended.
void append_code_point(std::string& out, gunichar code_point) {
  char bytes[6];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(code_point, bytes)));
}

}  // namespace

std::string any_case_extension_pattern(std::string_view extension) {
  // Invalid UTF-8 is made valid first so the walk can step by whole characters; the walk stops at
  // the first NUL byte.
  const std::string valid = text::utf8_lossy(extension);
  std::string pattern = "*.";
  for (const char* at = valid.c_str(); *at != '\0'; at = g_utf8_next_char(at)) {
    const gunichar code_point = g_utf8_get_char(at);
    const gunichar lower = g_unichar_tolower(code_point);
    const gunichar upper = g_unichar_toupper(code_point);
    // Letters with two distinct cases become a bracket of both: "mov" gives "*.[mO][oO][vV]" with
    // each lower case first, that is "*.[mM][oO][vV]".
    if (lower != upper) {
      pattern += '[';
      append_code_point(pattern, lower);
      append_code_point(pattern, upper);
      // A title-case letter (Dž) is neither its lower nor its upper case.
      if (code_point != lower && code_point != upper) append_code_point(pattern, code_point);
      pattern += ']';
    } else if (code_point < 0x80 &&
               std::string_view("*?[]\\").find(static_cast<char>(code_point)) != std::string_view::npos) {
      pattern += '\\';
      pattern += static_cast<char>(code_point);
    } else {
      append_code_point(pattern, code_point);
    }
  }
  return pattern;
}

GtkFileFilter* file_filter_for(const nlohmann::json& entry) {
  GtkFileFilter* filter = gtk_file_filter_new();
  const auto name = entry.find("name");
  // A missing or non-string name leaves the filter with an empty name.
  gtk_file_filter_set_name(filter, name != entry.end() && name->is_string()
                                       ? text::utf8_lossy(name->get_ref<const std::string&>()).c_str()
                                       : "");
  if (const auto extensions = entry.find("extensions"); extensions != entry.end() && extensions->is_array()) {
    for (const auto& extension : *extensions) {
      // Extensions that are not strings are skipped.
      if (extension.is_string()) {
        gtk_file_filter_add_pattern(filter,
                                    any_case_extension_pattern(extension.get_ref<const std::string&>()).c_str());
      }
    }
  }
  return filter;
}

}  // namespace tesmar::shell::gtk
