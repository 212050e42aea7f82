/*
 * Picks the target table of the platform being compiled for, checks at compile time that the
 * build's own triple belongs to it, and builds helper file names from a kind, a target and a
 * table.
 */
#include "binaries/target_table.h"

namespace tesmar::binaries {

#if defined(_WIN32)
constexpr const TargetTable& kPlatformTable = WINDOWS_TARGETS;
#else
constexpr const TargetTable& kPlatformTable = LINUX_TARGETS;
#endif

// The triple comes from the build, which stages the helpers under the same names.
static_assert(kPlatformTable.accepts(TESMAR_SIDECAR_TARGET), "the build's target is not in this platform's table");

const TargetTable& CURRENT_TARGET_TABLE = kPlatformTable;
const std::string_view CURRENT_TARGET = TESMAR_SIDECAR_TARGET;

Result<std::string, UnsupportedWindowsTarget> sidecar_file_name(BinaryKind kind, std::string_view target,
                                                                const TargetTable& table) {
  // A target outside the given table fails with a copy of the target before any name is built, on
  // either platform's table.
  if (!table.accepts(target)) return fail(UnsupportedWindowsTarget{std::string(target)});
  // For "x86_64-pc-windows-msvc" with WINDOWS_TARGETS the name is the kind's wire name, then
  // "-x86_64-pc-windows-msvc.exe"; with LINUX_TARGETS the suffix adds nothing.
  std::string name(wire_name(kind));
  name += '-';
  name += target;
  name += table.executable_suffix;
  return name;
}

}  // namespace tesmar::binaries
