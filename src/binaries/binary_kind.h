#pragma once
// The helper programs the application knows, by their wire names.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tesmar::binaries {

enum class BinaryKind : std::uint8_t {
  YtDlp = 0,
  GalleryDl = 1,
  Ffmpeg = 2,
  Ffprobe = 3,
  Aria2c = 4,
  PotProvider = 5,
  Node = 6,
};

// The kind's name in the manifest, in helper file names and in messages.
std::string_view wire_name(BinaryKind kind);

// The kind whose wire name is exactly `name` (case-sensitive, nothing trimmed).
std::optional<BinaryKind> sidecar_kind_from_name(std::string_view name);

}  // namespace tesmar::binaries
