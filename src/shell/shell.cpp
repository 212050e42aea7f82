/*
 * Small shared helpers of the shell: the not-found answer, the event-name check, and building
 * facilities, where build_facility refuses names the shell keeps for itself.
 */
#include "shell/shell.h"

#include <algorithm>
#include <array>

#include "json/json_text.h"
#include "shell/app_builder.h"

namespace tesmar::shell {

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

Status check_event_name(std::string_view event) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  };
  // For example "tray:click" passes while "tray click" fails on its space; the name appears
  // JSON-quoted in the message.
  if (event.empty() || !std::all_of(event.begin(), event.end(), allowed)) {
    return fail("event name " + json::quote(event) +
                " is not allowed: only letters, digits, '-', '/', ':' and '_', and not empty");
  }
  return {};
}

Facility create_dialog_facility() { return Facility{"dialog"}; }

Facility create_process_facility() { return Facility{"process"}; }

Result<Facility> build_facility(std::string name) {
  // These are "core" and the facilities of the catalogue's core:* sets; "dialog" and "process" are
  // not reserved. The match is exact, so "Window" passes.
  static constexpr std::array<std::string_view, 10> kReserved{"core", "app",       "event", "image",   "menu",
                                                              "path", "resources", "tray",  "webview", "window"};
  if (name.empty() || std::find(kReserved.begin(), kReserved.end(), name) != kReserved.end()) {
    return fail("facility name `" + name + "` is reserved by the shell");
  }
  return Facility{std::move(name)};
}

}  // namespace tesmar::shell
