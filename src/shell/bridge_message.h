#pragma once
// Reading one message of the command bridge. Pages send {"doc", "id", "cmd", "payload"} or
// {"doc", "id", "cmd", "bytes"} as JSON text; "doc" names the sending document, so that an answer
// never settles a call of a later document in the same view. Whatever a page sends is outside
// input: the reader has limits of its own on size and nesting, and a message it cannot serve is
// answered with an error whenever its sender and id can be read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace tesmar::shell {

inline constexpr std::size_t kMaxBridgeMessageBytes = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kMaxBridgeMessageDepth = 128;

// Where an answer goes: the calling document and its call id.
struct BridgeCallAddress {
  std::string document;
  std::uint64_t id = 0;
};

struct BridgeCall {
  BridgeCallAddress address;
  std::string command;
  nlohmann::json payload = nlohmann::json::object();  // the arguments, when no raw bytes came
  std::optional<std::string> bytes_base64;            // raw bytes instead of arguments
};

// A message that cannot be served: `reply_to` when its sender and id could still be read (it is
// then answered with `error`), nothing when it is to be dropped.
struct RefusedBridgeMessage {
  std::optional<BridgeCallAddress> reply_to;
  std::string error;
};

std::variant<BridgeCall, RefusedBridgeMessage> read_bridge_message(std::string_view text);

// JSON text with every escaped UTF-16 surrogate that has no partner ("\ud800") written as U+FFFD;
// the JSON reader refuses them, while a page's JSON.stringify writes them for lone surrogates.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace tesmar::shell
