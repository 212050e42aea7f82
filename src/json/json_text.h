#pragma once
// Writing JSON texts member by member, and the JSON reader's wording of a value that did not fit.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesmar::json {

// A JSON string with the standard escapes (quote, backslash, control characters).
std::string quote(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// The shortest JSON number that reads back as the same double; null when it is not finite.
std::string number(double value);

// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `-1`", "floating point `720.5`", "string \"a\"", "sequence", "map".
std::string describe_unexpected(const nlohmann::json& value);

// The JSON reader's message for an error, without its internal tag ("[json.exception...] ").
std::string reader_error_text(const nlohmann::json::exception& error);

// "invalid type: {found}, expected {expected}"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

}  // namespace tesmar::json
