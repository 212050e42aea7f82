// The text rules every reader shares: UTF-8 checks and repair, trimming, the decimal-number rule,
// and the JSON texts written from what was read.
#include <cmath>
#include <cstdlib>

#include "fuzz_support.h"
#include "json/json_text.h"
#include "util/decimal.h"
#include "util/text.h"

namespace {

using namespace tesmar;

// True when the first whole character, or the last whole character, is white space. For the end it
// tries suffixes of 1 to 4 bytes, and the first suffix that decodes as exactly one character of
// that length decides. False when no suffix does.
bool starts_or_ends_with_white_space(std::string_view text) {
  if (text.empty()) return false;
  char32_t c = 0;
  if (text::decode_code_point(text, 0, c) > 0 && text::is_white_space(c)) return true;
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const std::size_t at = text.size() - back;
    if (text::decode_code_point(text, at, c) == back) return text::is_white_space(c);
  }
  return false;
}

void check_decimal(std::string_view text) {
  const auto value = text::parse_decimal(text);
  if (!value) return;
  // strtod needs a NUL-terminated string, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double expected = std::strtod(copy.c_str(), &end);
  fuzz::check(end == copy.c_str() + copy.size(), "a decimal the C reader takes whole");
  // NaN never compares equal, so a NaN result must be matched by a NaN from strtod.
  fuzz::check(std::isnan(*value) ? std::isnan(expected) : *value == expected, "the nearest double");
  if (std::isfinite(*value)) {
    // Only finite values are written back, since JSON has no text for infinity or NaN.
    fuzz::check(nlohmann::json::parse(json::number(*value)).get<double>() == *value, "a number reads back");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const bool valid = text::is_valid_utf8(bytes);
  const std::string repaired = text::utf8_lossy(bytes);
  fuzz::check(text::is_valid_utf8(repaired), "a repaired text is UTF-8");
  fuzz::check(valid == (repaired == bytes), "only an invalid text changes");
  fuzz::check(fuzz::is_json_text(json::quote(repaired)), "a quoted text is JSON");

  const std::string_view trimmed = text::trim(repaired);
  fuzz::check(repaired.find(trimmed) != std::string::npos, "trimming keeps a part of the text");
  fuzz::check(!starts_or_ends_with_white_space(trimmed), "no white space at either end");
  fuzz::check(text::trim(trimmed) == trimmed, "trimming twice changes nothing");
  // Trims the raw bytes, which may be invalid UTF-8.
  fuzz::check(text::trim(bytes).size() <= bytes.size(), "trimming never grows a text");

  const std::string visible = text::without_bidi_controls(bytes);
  // The result of the raw bytes is bounded by the repaired text's size.
  fuzz::check(visible.size() <= repaired.size(), "removing controls never grows a text");
  fuzz::check(text::is_valid_utf8(visible), "a text without controls is UTF-8");
  fuzz::check(text::without_bidi_controls(visible) == visible, "no control is left");

  // The limit runs from 0 to 63.
  const std::size_t limit = size % 64;
  const std::string short_text = text::shortened(repaired, limit);
  fuzz::check(text::code_point_count(short_text) <= limit, "a shortened text keeps to its limit");
  // A limit of 0 may give an empty text without any ellipsis.
  fuzz::check(short_text == repaired || short_text.ends_with("…") || limit == 0, "a cut text ends with an ellipsis");
  const std::string_view start = text::first_bytes(repaired, limit);
  fuzz::check(start.size() <= limit && repaired.starts_with(start), "a byte-bounded start is a start");
  fuzz::check(text::is_valid_utf8(start), "a byte-bounded start ends on a character boundary");

  check_decimal(bytes);
  return 0;
}
