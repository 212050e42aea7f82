/*
 * Decides whether a web link is plain by checking, in order, the scheme prefix, every character,
 * the authority and the path segments, and answers the first failing reason as a Chinese text
 * ready to show. Characters are checked over the whole link after UTF-8 decoding. The authority
 * runs from after the scheme to the first '/', '?' or '#'. The path ends at '?' or '#', so the
 * query and fragment are never checked for dot segments. The host rules refuse numeric forms other
 * than a dotted quad, and "xn--" labels.
 */
#include "links/plain_link.h"

#include <algorithm>
#include <charconv>

#include "util/text.h"

namespace tesmar::links {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";

// Covers C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

Status check_characters(std::string_view link) {
  for (std::size_t pos = 0; pos < link.size();) {
    char32_t c = 0;
    // A length of 0 means the bytes at pos are not valid UTF-8.
    const std::size_t length = text::decode_code_point(link, pos, c);
    if (length == 0) return fail("URL 无法使用: 含有无效的字符编码");
    if (is_control(c)) return fail("URL 无法使用: 含有控制字符");
    if (is_bidi_control(c)) return fail("URL 无法使用: 含有双向文本控制字符");
    // A browser reads '\' as '/', yt-dlp as part of the address.
    if (c == '\\') return fail("URL 无法使用: 含有反斜杠");
    pos += length;
  }
  return {};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_label_char(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

bool all_of(std::string_view text, bool (*test)(char)) { return std::all_of(text.begin(), text.end(), test); }

// The value of at most five decimal digits.
int small_number(std::string_view digits) {
  int value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  return value;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Only the text's letters are lowered, so the prefix must be lower case, as "0x", "xn--" and
  // "%2e" are.
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char p, char t) { return p == (t >= 'A' && t <= 'Z' ? static_cast<char>(t - 'A' + 'a') : t); });
}

// A browser reads a host whose last label is a number as an IPv4 address, in decimal, octal
// or hex and with fewer than four parts.
bool ends_in_number(std::string_view label) {
  // Examples: "1" and "0x1F" count as numbers. So does "0x" alone, since all_of of an empty rest
  // is true.
  if (!label.empty() && all_of(label, is_ascii_digit)) return true;
  return starts_with_ignoring_case(label, "0x") && all_of(label.substr(2), is_ascii_hex_digit);
}

bool is_decimal_octet(std::string_view label) {
  if (label.empty() || label.size() > 3 || !all_of(label, is_ascii_digit)) return false;
  // Leading zeros are refused because a browser reads "010" as octal 8.
  if (label.size() > 1 && label.front() == '0') return false;
  return small_number(label) <= 255;
}

bool is_plain_host(std::string_view host) {
  std::size_t labels = 0;
  bool all_octets = true;
  std::string_view last;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    // A length of npos takes the rest of the host as the last label.
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An "xn--" label is decoded, and refused when it does not decode, by the browser only.
    if (label.empty() || !all_of(label, is_label_char) || starts_with_ignoring_case(label, "xn--")) return false;
    ++labels;
    all_octets = all_octets && is_decimal_octet(label);
    last = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return !ends_in_number(last) || (labels == 4 && all_octets);
}

bool is_plain_port(std::string_view port) {
  // Leading zeros are allowed, so "08080" gives 8080. "65536" and the empty port after a bare ':'
  // fail.
  if (port.empty() || port.size() > 5 || !all_of(port, is_ascii_digit)) return false;
  return small_number(port) <= 65535;
}

// "." and ".." segments, also written as "%2e", are removed by the browser and sent by yt-dlp.
bool is_dot_segment(std::string_view segment) {
  // Examples: ".", "..", "%2E" and ".%2e" are dot segments. "..." has three dots and is an
  // ordinary name.
  int dots = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (starts_with_ignoring_case(segment, "%2e")) {
      segment.remove_prefix(3);
    } else {
      return false;
    }
    ++dots;
  }
  return dots == 1 || dots == 2;
}

bool has_dot_segment(std::string_view path) {
  // Example: "/a/./b" splits into "", "a", "." and "b", and the "." segment answers true.
  for (std::size_t start = 0; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (is_dot_segment(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

Status check_plain_link(std::string_view link) {
  std::string_view rest;
  if (link.starts_with(kHttps)) {
    rest = link.substr(kHttps.size());
  } else if (link.starts_with(kHttp)) {
    rest = link.substr(kHttp.size());
  } else {
    return fail("URL 必须以 https:// 或 http:// 开头");
  }
  // Characters are checked only after the scheme is confirmed, so a wrong scheme reports that
  // error first.
  if (Status characters = check_characters(link); !characters) return characters;

  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authority_end);
  // '@' is refused only in the authority; it is allowed in the path, query and fragment.
  if (authority.find('@') != std::string_view::npos) return fail("URL 无法使用: 含有用户信息（@）");
  const std::size_t colon = authority.find(':');
  // The host is taken up to the first ':'. A bracketed IPv6 host such as "[::1]" fails here, since
  // '[' is not a label character.
  if (!is_plain_host(authority.substr(0, colon))) return fail("URL 无法使用: 主机名无法可靠识别");
  if (colon != std::string_view::npos && !is_plain_port(authority.substr(colon + 1))) {
    return fail("URL 无法使用: 端口无效");
  }

  const std::string_view after = rest.substr(authority_end);
  if (has_dot_segment(after.substr(0, std::min(after.find_first_of("?#"), after.size())))) {
    return fail("URL 无法使用: 路径含有 . 或 .. 段");
  }
  return {};
}

}  // namespace tesmar::links
