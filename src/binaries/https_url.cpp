#include "binaries/https_url.h"

#include <cstdint>

namespace tesmar::binaries {
namespace {

constexpr std::string_view kScheme = "https://";

bool has_forbidden_byte(std::string_view rest) {
  for (const char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    // Space, control bytes, backslash and DEL are refused. Bytes above 0x7F pass this check, but
    // the host check refuses them.
    if (byte <= 0x20 || byte == '\\' || byte == 0x7F) return true;
  }
  return false;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// One optional leading '+' is allowed, then decimal digits, 1 to 65535. The check stops as soon as
// the value passes 65535, so "99999999999" cannot overflow; "0" and "" fail.
bool is_valid_port(std::string_view port) {
  if (!port.empty() && port.front() == '+') port.remove_prefix(1);
  if (port.empty()) return false;
  std::uint32_t value = 0;
  for (const char c : port) {
    if (!is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return false;
  }
  return value != 0;
}

bool is_label_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '-'; }

bool is_valid_label(std::string_view label) {
  if (label.empty() || label.front() == '-' || label.back() == '-') return false;
  for (const char c : label) {
    if (!is_label_byte(c)) return false;
  }
  return true;
}

// Splits on each dot and checks every label, so "a.com." fails on its empty last label, and "a..b"
// fails too.
bool is_valid_host(std::string_view host) {
  if (host.empty()) return false;
  for (;;) {
    const auto dot = host.find('.');
    if (!is_valid_label(host.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

}  // namespace

bool is_https_source_url(std::string_view url) {
  if (!url.starts_with(kScheme) || url.size() == kScheme.size()) return false;
  const std::string_view rest = url.substr(kScheme.size());
  if (has_forbidden_byte(rest)) return false;

  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  if (authority.find('@') != std::string_view::npos) return false;

  std::string_view host = authority;
  if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return false;
    if (!is_valid_port(authority.substr(colon + 1))) return false;
  }
  return is_valid_host(host);
}

}  // namespace tesmar::binaries
