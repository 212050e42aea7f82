#pragma once
// Text helpers shared by every module: Unicode trimming and UTF-8 checks.

#include <cstdint>
#include <string>
#include <string_view>

namespace tesmar::text {

// Removes the Unicode White_Space characters from both ends of a UTF-8 text.
std::string_view trim(std::string_view text);

bool is_white_space(char32_t code_point);

// Decodes the UTF-8 sequence at `pos` into `out`; its length in bytes, 0 when it is invalid.
std::size_t decode_code_point(std::string_view bytes, std::size_t pos, char32_t& out);

bool is_valid_utf8(std::string_view bytes);

// Replaces every invalid sequence with U+FFFD (one per maximal invalid subpart).
std::string utf8_lossy(std::string_view bytes);

// Number of Unicode code points of a valid UTF-8 text.
std::size_t code_point_count(std::string_view utf8);

// Replaces every occurrence of `from` (not empty), left to right, never inside what was put in.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The first `count` code points of a valid UTF-8 text.
std::string_view first_code_points(std::string_view utf8, std::size_t count);

// The longest start of a valid UTF-8 text that has at most `max_bytes` bytes and ends on a code
// point boundary.
std::string_view first_bytes(std::string_view utf8, std::size_t max_bytes);

// A valid UTF-8 text of at most `max_code_points` code points: a longer one keeps its first
// `max_code_points` - 1 and ends with "…".
std::string shortened(std::string_view utf8, std::size_t max_code_points);

// The controls that reorder text for display (Unicode's Bidi_Control: U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069): in a title or a file name they make "…fdp.desktop" read
// as "…ptksed.pdf".
bool is_bidi_control(char32_t code_point);

// The text without its bidirectional controls, as valid UTF-8 (invalid bytes become U+FFFD as in
// utf8_lossy, so no control can form again from what is left).
std::string without_bidi_controls(std::string_view bytes);

}  // namespace tesmar::text
