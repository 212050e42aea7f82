#pragma once
// How a compression request becomes FFmpeg's command line and output file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/probe.h"
#include "platform/process.h"
#include "requests/requests.h"
#include "util/result.h"

namespace tesmar::media {

// The picture shape to crop to, as width part : height part.
struct CropShape {
  std::uint32_t width_part = 0;
  std::uint32_t height_part = 0;
};

// Checks aspect, codec, quality, container and height in this order. Gives the crop shape,
// none for "original".
Result<std::optional<CropShape>> check_compress_choices(const requests::CompressRequest& request);

int crf_for_quality(std::string_view quality);

// The "-vf" text for a source of width x height, or none when the picture stays as it is.
std::optional<std::string> build_video_filter(std::uint32_t width, std::uint32_t height, std::uint32_t target_height,
                                              std::optional<CropShape> crop);

// "{stem}-tesmar-{codec}-{height}p.{container}" in the output folder, or beside the input; the path
// always has a folder ("." when nothing else).
std::filesystem::path build_compress_output_path(std::string_view input, const requests::CompressRequest& request,
                                                 std::uint32_t target_height);

std::string format_output_dir_error(std::string_view system_error);

// FFmpeg's arguments, from "-nostdin" to the output; input and output as local files only. The
// output is a file name in FFmpeg's working folder.
std::vector<std::string> build_ffmpeg_args(std::string_view input, const MediaInfo& info,
                                           const requests::CompressRequest& request, std::optional<CropShape> crop,
                                           std::string_view output_name);

// A command for the program with no console window and the null device as standard input.
platform::ProcessCommand hidden_command(const std::filesystem::path& program);

}  // namespace tesmar::media
