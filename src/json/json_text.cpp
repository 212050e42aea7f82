/*
 * Writes JSON texts by hand and words the values a JSON read did not expect. quote and
 * append_quoted escape strings for output, and number writes doubles so that whole values keep a
 * decimal point. describe_unexpected renders a found value for an error message, using
 * debug_quoted for strings and float_with_point for floats. invalid_type joins that rendering with
 * the expected kind, and reader_error_text strips the library's bracketed tag from an exception's
 * message.
 */
#include "json/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tesmar::json {
namespace {

// Debug form of a text: quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
      out += buffer;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned char>(text[i + 1]));
      out += buffer;
      ++i;
    } else {
      // All other bytes, including the rest of multi-byte sequences, are copied unchanged.
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A double in the shortest decimal that reads back the same, without exponent, with a point.
std::string float_with_point(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Fixed notation of the largest double has 309 integer digits, so a 64-byte buffer would not be
  // enough.
  std::array<char, 400> buffer{};
  // With a format but no precision, to_chars gives the shortest text in that format that reads
  // back the same. Example: 720.0 gives "720", which then becomes "720.0".
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  std::string text(buffer.data(), result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  // Runs that need no escape go in whole.
  std::size_t plain = 0;
  // Bytes of 0x80 and above are not escaped, so UTF-8 text passes through as is.
  while (plain < text.size()) {
    const auto c = static_cast<unsigned char>(text[plain]);
    if (c < 0x20 || c == '"' || c == '\\') break;
    ++plain;
  }
  out.append(text.substr(0, plain));
  for (const char ch : text.substr(plain)) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string quote(std::string_view text) {
  std::string out;
  // The reservation assumes no escapes are needed, and the string grows if some are.
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string number(double value) {
  // NaN and infinities are not JSON numbers.
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buffer{};
  // Shortest round-trip form, which may use an exponent. Example: 1e20 gives "1e+20", which
  // already reads as a float, so nothing is appended. 1.0 gives "1", which becomes "1.0".
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  std::string text(buffer.data(), result.ptr);
  // A whole number stays a float on the wire: 1.0, not 1.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::string describe_unexpected(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      // Unsigned values are read as uint64, so values beyond the int64 range print whole.
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_with_point(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + debug_quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    // A discarded value falls through to "unit value".
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

std::string reader_error_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  // Example: "[json.exception.type_error.302] type must be string" becomes "type must be string".
  // Without a closing "] ", the whole text is kept.
  if (text.starts_with('[')) {
    if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  // Example: a found -1 with expected "u32" gives "invalid type: integer `-1`, expected u32".
  return "invalid type: " + describe_unexpected(found) + ", expected " + std::string(expected);
}

}  // namespace tesmar::json
