#pragma once
// The script injected at document start into every page: the page's half of the bridge.

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar::shell::gtk {

// Name of the script message handler the page posts its calls to.
inline constexpr std::string_view kBridgeHandlerName = "tesmar";

std::string bridge_init_script(std::string_view window_label);

// Script that settles the page's pending call `id` with a JSON value.
std::string bridge_answer_script(std::uint64_t id, bool success, std::string_view json_value);

// Script that calls the page's registered callback `handler` with a JSON value.
std::string bridge_callback_script(std::uint64_t handler, std::string_view json_value);

}  // namespace tesmar::shell::gtk
