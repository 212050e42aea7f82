#pragma once
// How large an update package may be, and how a size limit is named in errors.

#include <cstdint>
#include <string>

namespace tesmar::updater {

// A package is the application and its helpers.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{256} << 20;  // 256 MiB

// "1 MiB", "256 MiB", "1536 KiB", "100 bytes".
std::string size_text(std::uint64_t bytes);

}  // namespace tesmar::updater
