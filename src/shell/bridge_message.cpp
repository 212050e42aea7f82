/*
 * Turns one message's JSON text from a page into either a call to serve or a refusal. Text over
 * the size limit is never parsed whole: only its first 4096 bytes are scanned, to find where an
 * error answer can go. Smaller text first has lone surrogate escapes replaced. A SAX pass of
 * MessageScan then checks syntax and nesting depth and records the top-level doc and id. Only
 * after that pass succeeds is the text built into a JSON value, from which cmd and either bytes or
 * payload are taken.
 */
#include "shell/bridge_message.h"

#include <algorithm>

#include "json/json_text.h"

namespace tesmar::shell {
namespace {

using Json = nlohmann::json;

// Enough of the start of an oversized message to find its sender and id, which come first.
constexpr std::size_t kAddressPrefixBytes = 4096;

// Reads exactly four hex digits starting at `at`, in either letter case, as one UTF-16 code unit:
// "d83D" gives 0xD83D. Fewer than four characters left, or any non-hex character among them, gives
// nothing.
std::optional<unsigned> hex_code_unit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// High surrogates open a UTF-16 pair and low ones close it; any unit outside both ranges is
// complete on its own.
bool is_high_surrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// One pass over the message without building it: the nesting depth, and the sender and id of the
// top-level object as far as the text can be read.
class MessageScan {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // Every callback keeps the pass going except a parse error or too deep a nesting; each scalar
  // clears the pending top-level key, so only the value right after a key is credited to it.
  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  // Only a non-negative integer directly under the top-level "id" is taken: a negative, fractional
  // or string id is ignored and leaves the message without an address. With duplicate keys the
  // last value wins.
  bool number_unsigned(number_unsigned_t value) {
    if (at_top_level() && key_ == "id") id_ = value;
    return scalar();
  }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  // A "doc" that is not a string is ignored; a message with an id but no usable doc is then
  // addressed to an empty document name.
  bool string(string_t& value) {
    if (at_top_level() && key_ == "doc") document_ = value;
    return scalar();
  }
  bool binary(binary_t&) { return scalar(); }
  bool start_object(std::size_t) { return enter(); }
  // Keys are remembered only at depth 1; a key inside a nested object empties key_, so
  // {"a":{"id":5}} yields no id.
  bool key(string_t& value) {
    key_ = depth_ == 1 ? value : std::string();
    return true;
  }
  bool end_object() { return leave(); }
  bool start_array(std::size_t) { return enter(); }
  bool end_array() { return leave(); }
  // Keeps the reader's description and stops the pass; a doc or id read before the bad spot stays
  // available through address().
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = "bridge message is not JSON: " + json::reader_error_text(error);
    return false;
  }

  const std::string& error() const { return error_; }
  // An address needs an id; the doc may be absent.
  std::optional<BridgeCallAddress> address() const {
    if (!id_) return std::nullopt;
    return BridgeCallAddress{document_.value_or(std::string()), *id_};
  }

 private:
  bool at_top_level() const { return depth_ == 1 && !key_.empty(); }
  bool scalar() {
    if (depth_ == 1) key_.clear();
    return true;
  }
  // Opening a container as a top-level value ends that key's turn. Depth counts open containers:
  // the top-level object is 1, so a limit of 128 lets 128 levels through and stops at the 129th.
  bool enter() {
    if (depth_ == 1) key_.clear();
    if (++depth_ > kMaxBridgeMessageDepth) {
      error_ = "bridge message is nested deeper than " + std::to_string(kMaxBridgeMessageDepth) + " levels";
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  std::string key_;
  std::optional<std::string> document_;
  std::optional<std::uint64_t> id_;
  std::string error_;
};

// SAX mode builds no values, so the depth check stops deep input before anything is built.
MessageScan scan(std::string_view text) {
  MessageScan scan;
  Json::sax_parse(text, &scan);
  return scan;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view json_text) {
  std::string out;
  out.reserve(json_text.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < json_text.size()) {
    const char c = json_text[i];
    // Outside strings, and for a backslash that is the last character, the character is copied as
    // it is and a quote toggles the string state; an escaped quote is consumed with its backslash
    // below and does not toggle.
    if (!in_string || c != '\\' || i + 1 >= json_text.size()) {
      if (c == '"') in_string = !in_string;
      out += c;
      ++i;
      continue;
    }
    // Any other escape, such as \" or \n, is copied whole as two characters.
    if (json_text[i + 1] != 'u') {
      out.append(json_text.substr(i, 2));
      i += 2;
      continue;
    }
    const auto unit = hex_code_unit(json_text, i + 2);
    if (!unit || (!is_high_surrogate(*unit) && !is_low_surrogate(*unit))) {
      out.append(json_text.substr(i, 2));
      i += 2;
      continue;
    }
    const bool paired = is_high_surrogate(*unit) && json_text.substr(i + 6, 2) == "\\u" &&
                        is_low_surrogate(hex_code_unit(json_text, i + 8).value_or(0));
    if (paired) {
      out.append(json_text.substr(i, 12));
      i += 12;
    } else {
      out += "\\uFFFD";
      i += 6;
    }
  }
  return out;
}

std::variant<BridgeCall, RefusedBridgeMessage> read_bridge_message(std::string_view text) {
  // The scan of the prefix usually ends in a parse error at the cut, which is ignored here; a doc
  // and id met before the cut still let the refusal be answered.
  if (text.size() > kMaxBridgeMessageBytes) {
    const auto prefix = replace_lone_surrogate_escapes(text.substr(0, kAddressPrefixBytes));
    return RefusedBridgeMessage{scan(prefix).address(),
                                "bridge message is larger than " + std::to_string(kMaxBridgeMessageBytes) + " bytes"};
  }
  const std::string repaired = replace_lone_surrogate_escapes(text);
  const MessageScan checked = scan(repaired);
  // A syntax or depth error is answered when doc and id were read before it; otherwise the message
  // is dropped.
  if (!checked.error().empty()) return RefusedBridgeMessage{checked.address(), checked.error()};

  // Within the limits, so building it cannot run deep.
  const Json message = Json::parse(repaired, nullptr, false);
  const auto address = checked.address();
  // Without an object or an id there is nowhere to answer, so the refusal carries no address and
  // is dropped.
  if (!message.is_object() || !address) {
    return RefusedBridgeMessage{std::nullopt, "bridge message has no call id"};
  }
  const auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) {
    return RefusedBridgeMessage{address, "bridge message names no command"};
  }
  BridgeCall call;
  call.address = *address;
  call.command = command->get<std::string>();
  // A string "bytes" wins over "payload"; a "bytes" of another type is ignored and "payload" is
  // used instead. Any JSON type is taken as payload, and with neither key the payload stays an
  // empty object.
  if (const auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_string()) {
    call.bytes_base64 = bytes->get<std::string>();
  } else if (const auto payload = message.find("payload"); payload != message.end()) {
    call.payload = *payload;
  }
  return call;
}

}  // namespace tesmar::shell
