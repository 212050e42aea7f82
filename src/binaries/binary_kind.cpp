/*
 * Maps each helper kind to its wire name and back, through one fixed table whose row order must
 * follow the enum's numeric values.
 */
#include "binaries/binary_kind.h"

#include <array>
#include <utility>

namespace tesmar::binaries {
namespace {

constexpr std::array<std::pair<BinaryKind, std::string_view>, 7> kWireNames{{
    {BinaryKind::YtDlp, "yt-dlp"},
    {BinaryKind::GalleryDl, "gallery-dl"},
    {BinaryKind::Ffmpeg, "ffmpeg"},
    {BinaryKind::Ffprobe, "ffprobe"},
    {BinaryKind::Aria2c, "aria2c"},
    {BinaryKind::PotProvider, "pot-provider"},
    {BinaryKind::Node, "node"},
}};

}  // namespace

// Indexes the table by the enum's value, so YtDlp (0) reads row 0; a value outside 0–6 would index
// past the array.
std::string_view wire_name(BinaryKind kind) { return kWireNames[static_cast<std::size_t>(kind)].second; }

// Linear scan of all seven rows; the first exact match wins, and an unknown name gives nullopt.
std::optional<BinaryKind> sidecar_kind_from_name(std::string_view name) {
  for (const auto& [kind, wire] : kWireNames) {
    if (wire == name) return kind;
  }
  return std::nullopt;
}

}  // namespace tesmar::binaries
