/*
 * Expands capability permission-set names into full shell command names and checks each command
 * call against them. resolve_capability looks each set up in the static catalogue and turns its
 * commands into "plugin:<facility>|<command>" strings; check_command_permission then requires both
 * a window pattern matching the caller's label and the command among those strings. Commands
 * without the "plugin:" prefix are not checked.
 */
#include "shell/permissions.h"

#include <algorithm>

namespace tesmar::shell {

const std::vector<PermissionSetEntry>& permission_catalogue() {
  // A function-local static, built once on the first call; its string views point at literals,
  // which live as long as the program.
  static const std::vector<PermissionSetEntry> catalogue{
      {"core:app:default",
       "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "shell_version", "version"}},
      {"core:event:default", "event", {"emit", "emit_to", "listen", "unlisten"}},
      {"core:image:default", "image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"core:menu:default",
       "menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"core:path:default",
       "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"core:resources:default", "resources", {"close"}},
      {"core:tray:default",
       "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"core:webview:default",
       "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"core:window:default",
       "window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"}},
      {"dialog:default", "dialog", {"message", "open", "save"}},
      {"process:default", "process", {"exit", "restart"}},
      {"updater:default", "updater", {"check", "download", "download_and_install", "install"}},
  };
  return catalogue;
}

Result<ResolvedPermissions> resolve_capability(const Capability& capability) {
  ResolvedPermissions resolved;
  resolved.window_patterns = capability.windows;
  const auto& catalogue = permission_catalogue();
  // Each name is found by linear search; the first unknown one stops the resolution and returns
  // only the error.
  for (const std::string& name : capability.permissions) {
    const auto entry = std::find_if(catalogue.begin(), catalogue.end(),
                                    [&](const PermissionSetEntry& candidate) { return candidate.name == name; });
    if (entry == catalogue.end()) return fail("unknown permission " + name + " in capability " + capability.identifier);
    for (std::string_view command : entry->commands) {
      // For example "core:window:default" yields "plugin:window|title" among its commands.
      resolved.allowed_commands.insert("plugin:" + std::string(entry->facility) + "|" + std::string(command));
    }
  }
  return resolved;
}

// Only the last '*' seen is remembered; on a mismatch the pattern restarts after it and the star
// absorbs one more label character. Trace "a*c" on "abc": 'a' matches, '*' sets resume=1, 'c'
// fails on 'b', so l becomes 2 and 'c' matches 'c'; true. An empty pattern matches only an empty
// label.
bool label_matches(std::string_view pattern, std::string_view label) {
  // Classic wildcard match with one backtracking point for the last '*'.
  std::size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Status check_command_permission(const ResolvedPermissions& permissions, std::string_view command,
                                std::string_view window_label) {
  // Commands without the prefix belong to the program and pass unchecked.
  if (!command.starts_with("plugin:")) return {};
  const bool window_granted =
      std::any_of(permissions.window_patterns.begin(), permissions.window_patterns.end(),
                  [&](const std::string& pattern) { return label_matches(pattern, window_label); });
  // Both conditions are required, so a capability with no window patterns denies every shell
  // command.
  if (window_granted && permissions.allowed_commands.contains(command)) return {};
  return fail(std::string(command) + " not allowed on window \"" + std::string(window_label) +
              "\": the command is not in the window's permission set");
}

}  // namespace tesmar::shell
