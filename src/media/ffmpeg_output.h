#pragma once
// Reading what FFmpeg prints on its progress channel.

#include <optional>
#include <string_view>

namespace tesmar::media {

// The value of an "out_time=" record, "HH:MM:SS.ffffff", in seconds. The three pieces are taken
// as they stand: no range check, a sign belongs to its own piece.
std::optional<double> parse_ffmpeg_time(std::string_view value);

}  // namespace tesmar::media
