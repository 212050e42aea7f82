/*
 * Turns a title into a media file name. It decodes the title as UTF-8 one character at a time,
 * skipping invalid bytes, dropping controls and bidirectional marks, and turning tabs and line
 * breaks into blanks. Slashes, backslashes and other reserved punctuation become look-alike
 * characters. The result is trimmed of blanks and dots and bounded by code points and bytes. An
 * empty name becomes the untitled text, and a Windows device name gets a leading underscore.
 */
#include "downloader/media_file_name.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace tesmar::downloader {
namespace {

constexpr std::string_view kUntitled = "未命名";

// Writes at most three bytes. Every value passed here is below 0x10000; for example, U+29F8
// becomes E2 A7 B8.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The C0 range, DEL and the C1 range.
bool is_control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// What stands in the name for one character of the title: a blank for a line break or a tab,
// nothing for another control.
void append_for_name(std::string& out, std::string_view bytes, char32_t c) {
  if (is_control(c) && text::is_white_space(c)) {
    out += ' ';
  } else if (is_control(c) || text::is_bidi_control(c)) {
    // dropped
  } else if (c == '/') {
    append_utf8(out, U'\u29F8');
  } else if (c == '\\') {
    append_utf8(out, U'\u29F9');
  } else if (c < 0x80 && std::string_view(":*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
    // For example, ':' (0x3A) becomes U+FF1A.
    append_utf8(out, c + 0xFEE0);  // the full-width form, as yt-dlp names files
  } else {
    out.append(bytes);
  }
}

// Blanks and dots at both ends.
std::string_view trimmed_of_dots(std::string_view name) {
  // Repeats because removing dots can expose blanks and the reverse. For example, " . a . " trims
  // to ". a .", loses its dots to " a ", and then trims to "a".
  for (;;) {
    const std::string_view trimmed = text::trim(name);
    std::size_t begin = 0, end = trimmed.size();
    while (begin < end && trimmed[begin] == '.') ++begin;
    while (end > begin && trimmed[end - 1] == '.') --end;
    if (begin == 0 && end == trimmed.size()) return trimmed;
    name = trimmed.substr(begin, end - begin);
  }
}

std::string ascii_upper(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return upper;
}

// Windows opens a device for these names, whatever extension follows.
bool is_reserved_device_name(std::string_view stem) {
  // Only the part before the first dot counts, so "con.txt" is reserved just as "CON" is.
  const std::string upper = ascii_upper(stem.substr(0, stem.find('.')));
  const std::string_view base = text::trim(upper);
  static constexpr std::array<std::string_view, 4> kDevices{"CON", "PRN", "AUX", "NUL"};
  if (std::find(kDevices.begin(), kDevices.end(), base) != kDevices.end()) return true;
  // Only COM1–COM9 and LPT1–LPT9; "COM0" is not reserved.
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

}  // namespace

std::string media_file_name(std::string_view title, std::string_view extension) {
  std::string cleaned;
  cleaned.reserve(title.size());
  for (std::size_t pos = 0; pos < title.size();) {
    char32_t c = 0;
    const std::size_t length = text::decode_code_point(title, pos, c);
    // An invalid byte is skipped on its own, and decoding resumes at the next byte.
    if (length == 0) {  // not UTF-8: no part of a name
      ++pos;
      continue;
    }
    append_for_name(cleaned, title.substr(pos, length), c);
    pos += length;
  }
  std::string_view stem = trimmed_of_dots(cleaned);
  stem = text::first_code_points(stem, kTitleCharactersInFileName);
  // Bounded first by code points, then by bytes, then trimmed again because a cut can leave dots
  // or blanks at the end.
  stem = trimmed_of_dots(text::first_bytes(stem, kTitleBytesInFileName));
  std::string name = stem.empty() ? std::string(kUntitled) : std::string(stem);
  // Checked before the extension is added, so "nul" becomes "_nul.mp4".
  if (is_reserved_device_name(name)) name.insert(0, "_");
  return name + "." + std::string(extension);
}

}  // namespace tesmar::downloader
