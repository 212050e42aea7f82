/*
 * Parses decimal text into a double with std::from_chars. It adds an optional leading sign,
 * case-insensitive inf, infinity and nan, and a defined result for values out of range. shape_of
 * checks the text's form and estimates its order of magnitude. parse_decimal uses that estimate to
 * turn an out-of-range result into infinity or zero.
 */
#include "util/decimal.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tesmar::text {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// lower_word must already be lower case, since only text is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Where the first significant digit stands, as a power of ten: positive means the value is
// at least 1. Only used to tell overflow from underflow, so huge exponents may saturate.
struct DecimalShape {
  bool valid = false;
  std::int64_t magnitude = 0;
};

DecimalShape shape_of(std::string_view text) {
  // Each step is capped at 10^9, so exponent * 10 stays far inside int64 however many exponent
  // digits follow.
  constexpr std::int64_t kExponentCap = 1'000'000'000;
  std::size_t pos = 0;
  std::int64_t integer_digits = 0;
  std::int64_t leading_zeros = 0;
  bool seen_nonzero = false;
  bool seen_point = false;
  std::size_t digits = 0;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.') {
      if (seen_point) return {};
      seen_point = true;
      continue;
    }
    if (!is_digit(c)) break;
    ++digits;
    if (!seen_point) ++integer_digits;
    if (c != '0') seen_nonzero = true;
    if (!seen_nonzero) ++leading_zeros;
  }
  if (digits == 0) return {};
  std::int64_t exponent = 0;
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E') return {};
    ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    if (pos == text.size()) return {};
    for (; pos < text.size(); ++pos) {
      if (!is_digit(text[pos])) return {};
      exponent = std::min(kExponentCap, exponent * 10 + (text[pos] - '0'));
    }
    if (negative) exponent = -exponent;
  }
  // For "0.0012e3", integer_digits is 1, leading_zeros is 3 and exponent is 3, so the magnitude is
  // 1 for the value 1.2. For "1e-400" the magnitude is -399.
  return {true, exponent + integer_digits - leading_zeros};
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is stripped here and applied at the end because from_chars accepts no leading '+'.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  // NaN is returned without the parsed sign.
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const DecimalShape shape = shape_of(body);
  if (!shape.valid) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars leaves value untouched when the result is out of range, so the shape decides.
  // "1e400" (magnitude 401) gives infinity, and "-1e-400" (magnitude -399) gives -0.0.
  if (error == std::errc::result_out_of_range) {
    return sign * (shape.magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0);
  }
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return sign * value;
}

}  // namespace tesmar::text
