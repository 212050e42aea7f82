/*
 * Names a byte count in the largest unit, MiB or KiB, that divides it exactly.
 */
#include "updater/package_size.h"

namespace tesmar::updater {

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  // Zero falls through to "0 bytes".
  if (bytes != 0 && bytes % (kKiB * kKiB) == 0) return std::to_string(bytes / (kKiB * kKiB)) + " MiB";
  if (bytes != 0 && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace tesmar::updater
