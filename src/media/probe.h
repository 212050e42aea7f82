#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::media {

struct MediaInfo {
  double duration_seconds = 0;
  std::uint64_t size_bytes = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string video_codec;
  bool has_audio = false;
};

// Asks FFprobe what the file holds.
Result<MediaInfo> probe_media(std::string_view path);

// The probe's JSON object, keys in declaration order.
std::string serialize_media_info(const MediaInfo& info);

}  // namespace tesmar::media
