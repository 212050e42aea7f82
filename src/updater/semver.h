#pragma once
// Semantic Versioning 2.0.0: parsing, canonical text and precedence, with build metadata
// ranked last so that two different versions never compare equal.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::updater {

// NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign): the analyzer loses a result's variant
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers, empty when there are none
  std::string build;        // dot-separated identifiers, empty when there are none

  bool operator==(const SemVer&) const = default;
};

// The error names what is wrong, e.g. "unexpected character 'x' after patch version number".
Result<SemVer> parse_semver(std::string_view text);

// "1.2.3-rc.1+build.5"
std::string to_string(const SemVer& version);

// Major, minor, patch, then pre-release (a version with one ranks below the same version
// without), then build metadata identifier by identifier (none ranks below some).
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

inline std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return compare_semver(a, b); }

}  // namespace tesmar::updater
