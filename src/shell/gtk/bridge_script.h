#pragma once
// The script injected at document start into every page: the page's half of the bridge.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/bridge_message.h"

namespace tesmar::shell::gtk {

// Name of the script message handler the page posts its calls to.
inline constexpr std::string_view kBridgeHandlerName = "tesmar";

std::string bridge_init_script(std::string_view window_label);

// Script that settles the pending call of the addressed document with a JSON value; another
// document ignores it.
std::string bridge_answer_script(const BridgeCallAddress& to, bool success, std::string_view json_value);

// Script that calls the registered callback `handler` of `document` with a JSON value.
std::string bridge_callback_script(std::string_view document, std::uint64_t handler, std::string_view json_value);

}  // namespace tesmar::shell::gtk
