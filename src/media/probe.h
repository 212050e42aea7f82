#pragma once
// What a local media file holds, as FFprobe tells it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// Whether the text names an existing regular file, following links. Errors count as no.
bool is_existing_file(std::string_view path_text);

// How long FFprobe may take: a file on a stalled mount or one that leads to a pipe ends the probe.
inline constexpr std::chrono::seconds kProbeTimeLimit{30};

// Asks the verified FFprobe what the file holds.
Result<MediaInfo> probe_media(std::string_view path);

// The same with a given FFprobe executable; the file itself must already have been checked. A run
// beyond the time limit fails as FFprobe's failure, with the limit named.
Result<MediaInfo> run_ffprobe(const std::filesystem::path& ffprobe, std::string_view path,
                              std::chrono::milliseconds time_limit = kProbeTimeLimit);

// FFprobe's arguments for one file, given as a local file only.
std::vector<std::string> ffprobe_args(std::string_view path);

// Reads FFprobe's JSON answer (its standard output after a successful run).
Result<MediaInfo> read_ffprobe_json(std::string_view output);

// The probe's JSON object, keys in declaration order.
std::string serialize_media_info(const MediaInfo& info);

}  // namespace tesmar::media
