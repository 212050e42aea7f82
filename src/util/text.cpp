/*
 * Checks, decodes and cuts UTF-8 text by Unicode's table of well-formed byte sequences. lead_rule
 * fixes how long a sequence must be and what its second byte may be, well_formed_prefix counts how
 * many bytes actually fit, and decode_one joins the two. Trimming, validation, lossy repair and
 * bidi stripping all walk the text through decode_one. The counting and cutting helpers look only
 * at continuation-byte markers, so they expect text that is already valid. No state is kept
 * between calls; only replace_all changes its argument.
 */
#include "util/text.h"

#include <cstdint>
#include <cstring>

namespace tesmar::text {
namespace {

// The well-formed byte ranges of Unicode: a lead byte fixes the length and the range
// of the second byte (no overlongs, surrogates or values above U+10FFFF).
struct LeadRule {
  // Length 0 covers ASCII and every byte that cannot start a sequence: continuation bytes, C0, C1
  // and F5 to FF.
  std::size_t length = 0;  // 0: not a lead byte of a multi-byte sequence
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
};

LeadRule lead_rule(unsigned char lead) {
  // C0 and C1 could only encode values below 0x80, which would be overlong, so two-byte leads
  // start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 needs A0 or more to avoid overlongs, and ED stops at 9F to keep out surrogates: ED A0 80
    // would be U+D800, and A0 > 9F rejects it.
    return {3, static_cast<unsigned char>(lead == 0xE0 ? 0xA0 : 0x80),
            static_cast<unsigned char>(lead == 0xED ? 0x9F : 0xBF)};
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    // F0 needs 90 or more, since less would encode below U+10000, and F4 stops at 8F, so nothing
    // goes above U+10FFFF.
    return {4, static_cast<unsigned char>(lead == 0xF0 ? 0x90 : 0x80),
            static_cast<unsigned char>(lead == 0xF4 ? 0x8F : 0xBF)};
  }
  return {};
}

// Counts the bytes at `pos` that belong to one sequence as far as they are well formed.
std::size_t well_formed_prefix(std::string_view bytes, std::size_t pos, const LeadRule& rule) {
  // The lead byte counts as taken; the loop stops at the first byte out of range or at the end of
  // the text, so a truncated E2 82 at the end gives 2 for a rule of length 3.
  std::size_t taken = 1;
  for (std::size_t i = 1; i < rule.length && pos + i < bytes.size(); ++i) {
    const auto next = static_cast<unsigned char>(bytes[pos + i]);
    const unsigned char min = i == 1 ? rule.low : 0x80;
    const unsigned char max = i == 1 ? rule.high : 0xBF;
    if (next < min || next > max) break;
    ++taken;
  }
  return taken;
}

// Decodes one UTF-8 sequence at `pos`; returns its length, or 0 when it is invalid.
std::size_t decode_one(std::string_view bytes, std::size_t pos, char32_t& out) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  if (lead < 0x80) {
    out = lead;
    return 1;
  }
  const LeadRule rule = lead_rule(lead);
  if (rule.length == 0 || well_formed_prefix(bytes, pos, rule) != rule.length) return 0;
  // 0x7F >> length keeps the lead's payload bits (0x1F, 0x0F, 0x07 for lengths 2, 3, 4); for C3 A9
  // this is 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> rule.length);
  for (std::size_t i = 1; i < rule.length; ++i)
    value = (value << 6) | (static_cast<unsigned char>(bytes[pos + i]) & 0x3F);
  out = value;
  return rule.length;
}

// Length of the maximal prefix of an invalid sequence, as the Unicode substitution rule counts it.
std::size_t invalid_prefix_length(std::string_view bytes, std::size_t pos) {
  const LeadRule rule = lead_rule(static_cast<unsigned char>(bytes[pos]));
  return rule.length == 0 ? 1 : well_formed_prefix(bytes, pos, rule);
}

// Decodes the code point that ends just before `end`; returns its length or 0.
std::size_t decode_last(std::string_view bytes, std::size_t end, char32_t& out) {
  std::size_t start = end;
  // Steps back over at most four bytes to the nearest byte that is not a continuation; if all four
  // are continuations, start lands on one and decode_one rejects it.
  while (start > 0 && end - start < 4) {
    --start;
    if ((static_cast<unsigned char>(bytes[start]) & 0xC0) != 0x80) break;
  }
  const std::size_t length = decode_one(bytes, start, out);
  // The sequence must end exactly at `end`: a valid sequence followed by a stray continuation byte
  // gives 0.
  return start + length == end ? length : 0;
}

}  // namespace

std::size_t decode_code_point(std::string_view bytes, std::size_t pos, char32_t& out) {
  // A position past the end counts as invalid, so decode_one never reads beyond the text.
  return pos < bytes.size() ? decode_one(bytes, pos, out) : 0;
}

bool is_white_space(char32_t c) {
  // 0x85 and 0xA0 match only as decoded code points, never as single raw bytes, because decode_one
  // rejects a lone byte of 0x80 or more.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_one(text, begin, c);
    // An invalid sequence stops trimming, so undecodable bytes at either end are kept.
    if (length == 0 || !is_white_space(c)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // end > begin keeps the two scans from crossing: a text made only of white space ends up empty.
  while (end > begin) {
    char32_t c = 0;
    const std::size_t length = decode_last(text, end, c);
    if (length == 0 || !is_white_space(c)) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // Helper output is mostly ASCII: eight bytes at a time while no high bit is set.
    std::uint64_t word = 0;
    // memcpy reads the word without alignment demands; the mask tests the high bit of all eight
    // bytes whatever the byte order, and fewer than eight remaining bytes go through the
    // byte-by-byte path.
    if (pos + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    // When a word holds a high byte somewhere, the ASCII bytes before it are passed one by one,
    // and each step retries the eight-byte path.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t c = 0;
    const std::size_t length = decode_one(bytes, pos, c);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  // Valid input is copied as it is, without decoding it a second time.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    char32_t c = 0;
    const std::size_t length = decode_one(bytes, pos, c);
    if (length > 0) {
      out.append(bytes.substr(pos, length));
      pos += length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Skipping the maximal invalid prefix gives one U+FFFD per maximal subpart: E2 82 41 becomes
      // U+FFFD then "A", and a lone FF skips one byte.
      pos += invalid_prefix_length(bytes, pos);
    }
  }
  return out;
}

std::size_t code_point_count(std::string_view utf8) {
  std::size_t count = 0;
  for (const char ch : utf8) {
    // Every code point of valid UTF-8 has exactly one byte that is not 10xxxxxx.
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view first_code_points(std::string_view utf8, std::size_t count) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    if ((static_cast<unsigned char>(utf8[pos]) & 0xC0) != 0x80) {
      // Stops at the lead byte of code point count + 1, so all continuation bytes stay with their
      // code point: "aé b" with count 2 gives "aé", three bytes; count 0 gives an empty text.
      if (count == 0) break;
      --count;
    }
    ++pos;
  }
  return utf8.substr(0, pos);
}

std::string_view first_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) return utf8;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return utf8.substr(0, end);
}

std::string shortened(std::string_view utf8, std::size_t max_code_points) {
  if (code_point_count(utf8) <= max_code_points) return std::string(utf8);
  if (max_code_points == 0) return {};
  // The "…" counts as one code point, so "abcdef" with a limit of 4 gives "abc…"; a limit of 0
  // leaves no room for it and gives an empty text.
  return std::string(first_code_points(utf8, max_code_points - 1)) + "…";
}

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string without_bidi_controls(std::string_view bytes) {
  // After the repair every sequence decodes, so length is never 0 and the loop always moves on.
  const std::string text = utf8_lossy(bytes);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const std::size_t length = decode_one(text, pos, c);
    if (!is_bidi_control(c)) out.append(text, pos, length);
    pos += length;
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text: replacing "a" with "aa" in "aa" gives "aaaa", with
  // no endless loop.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace tesmar::text
