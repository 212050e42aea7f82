#pragma once
// The target triples for which helpers can be packaged, per platform, and the build's own.

#include <array>
#include <string>
#include <string_view>

#include "binaries/binary_kind.h"
#include "util/result.h"

namespace tesmar::binaries {

struct TargetTable {
  std::array<std::string_view, 2> triples;
  // Completes "only {} targets are allowed".
  std::string_view allowed_targets;
  // Appended to "<kind>-<target>" in helper file names.
  std::string_view executable_suffix;

  constexpr bool accepts(std::string_view target) const { return target == triples[0] || target == triples[1]; }
};

inline constexpr TargetTable WINDOWS_TARGETS{
    {"x86_64-pc-windows-msvc", "aarch64-pc-windows-msvc"}, "Windows x64/ARM64 MSVC", ".exe"};
inline constexpr TargetTable LINUX_TARGETS{
    {"x86_64-unknown-linux-gnu", "aarch64-unknown-linux-gnu"}, "Linux x64/ARM64 GNU", ""};

// The table of the platform this build runs on, and the build's own triple in it.
extern const TargetTable& CURRENT_TARGET_TABLE;
extern const std::string_view CURRENT_TARGET;

struct UnsupportedWindowsTarget {
  std::string target;
};

// "<kind>-<target>" plus the platform's executable suffix, for a target of the table.
Result<std::string, UnsupportedWindowsTarget> sidecar_file_name(BinaryKind kind, std::string_view target,
                                                                const TargetTable& table = CURRENT_TARGET_TABLE);

}  // namespace tesmar::binaries
