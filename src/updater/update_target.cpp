/*
 * Works out which build is running and fills in endpoint templates for it. The system and
 * architecture come from the compiler's target macros. The bundle type comes from a marker string
 * that the packaging step rewrites inside the executable. platform_keys lists the names to look
 * this target up under in a release record, most specific first.
 */
#include "updater/update_target.h"

#include <array>

#include "util/text.h"

namespace tesmar::updater {
namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view kArch = "aarch64";
#else
#error "unsupported architecture"
#endif

#if defined(_WIN32)
constexpr std::string_view kOs = "windows";
#else
constexpr std::string_view kOs = "linux";
#endif

constexpr std::size_t kMarkerFieldSize = 16;
// The packaging step finds the prefix in the executable and writes the kind over the field
// that follows it, padding with NULs. Volatile, so the build never folds the default in.
[[gnu::used]] volatile const char kBundleTypeMarker[] = "__TESMAR_BUNDLE_TYPE__=unknown\0\0\0\0\0\0\0\0\0";
constexpr std::size_t kMarkerPrefixSize = sizeof("__TESMAR_BUNDLE_TYPE__=") - 1;
static_assert(sizeof(kBundleTypeMarker) == kMarkerPrefixSize + kMarkerFieldSize + 1);

// A volatile array cannot be viewed as a string_view, so each of the 16 bytes after the prefix is
// read on its own.
std::string marker_field() {
  std::string field(kMarkerFieldSize, '\0');
  for (std::size_t i = 0; i < kMarkerFieldSize; ++i) field[i] = kBundleTypeMarker[kMarkerPrefixSize + i];
  return field;
}

// Controls, DEL, non-ASCII bytes and "+" percent-encoded.
std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : version) {
    const auto byte = static_cast<unsigned char>(c);
    // For example "1.0.0+build" becomes "1.0.0%2Bbuild".
    if (byte < 32 || byte >= 127 || c == '+') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string bundle_type_from_marker(std::string_view field) {
  static constexpr std::array<std::string_view, 5> kKinds{"nsis", "msi", "deb", "rpm", "appimage"};
  const std::size_t end = field.find('\0');
  const std::string_view value = field.substr(0, end);
  // "deb" followed by 13 NULs gives "deb". A field with a non-NUL byte after its first NUL, or one
  // with no NUL whose text is no known kind, gives "unknown".
  if (end != std::string_view::npos && field.find_first_not_of('\0', end) != std::string_view::npos) return "unknown";
  for (std::string_view kind : kKinds) {
    if (value == kind) return std::string(kind);
  }
  return "unknown";
}

UpdateTarget running_target() {
  return UpdateTarget{std::string(kOs), std::string(kArch), bundle_type_from_marker(marker_field())};
}

std::vector<std::string> platform_keys(const UpdateTarget& target) {
  std::vector<std::string> keys;
  const std::string base = target.os + "-" + target.arch;
  // For linux, x86_64 and deb this yields "linux-x86_64-deb" and then "linux-x86_64", and
  // check_update_feed tries them in that order.
  if (target.bundle_type != "unknown") keys.push_back(base + "-" + target.bundle_type);
  keys.push_back(base);
  return keys;
}

std::string fill_endpoint_placeholders(std::string endpoint, std::string_view current_version,
                                       const UpdateTarget& target) {
  const std::string version = encode_version(current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"current_version", version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.bundle_type},
  }};
  // The percent-encoded forms are replaced first, since endpoint texts from parse_url are
  // libcurl's normalised form, in which the braces may already be encoded. Only the version is
  // encoded; the other values are fixed ASCII words.
  for (const auto& [name, value] : values) {
    text::replace_all(endpoint, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : values) {
    text::replace_all(endpoint, "{{" + std::string(name) + "}}", value);
  }
  return endpoint;
}

}  // namespace tesmar::updater
