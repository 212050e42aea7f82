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

}  // namespace tesmar::text
