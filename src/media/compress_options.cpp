/*
 * Turns a compression request into FFmpeg settings. check_compress_choices validates each choice
 * against fixed lists and answers the crop shape, if any. build_video_filter joins a centered crop
 * to that shape with a scale to the target height. build_compress_output_path names the output
 * from the input's stem, codec, height and container. build_ffmpeg_args assembles the full
 * argument list from these: the probed input, the SVT-AV1 encoder, AAC audio when the input has
 * audio, and the container flags.
 */
#include "media/compress_options.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "media/file_argument.h"
#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::media {
namespace {

// Nearest whole number, halves away from zero, made even by rounding odd numbers up.
std::uint64_t even_nearest(double value) {
  // The clamp keeps the cast to uint64 within range for any ratio product.
  const double rounded = std::round(std::clamp(value, 0.0, 4294967295.0));
  const auto number = static_cast<std::uint64_t>(rounded);
  // Keeps crop sizes even, as the 4:2:0 pixel format of the output needs. Example: 405 becomes
  // 406.
  return number % 2 == 1 ? number + 1 : number;
}

std::optional<std::string> build_crop(std::uint32_t width, std::uint32_t height, CropShape shape) {
  const double source_ratio = static_cast<double>(width) / static_cast<double>(height);
  const double wanted_ratio = static_cast<double>(shape.width_part) / static_cast<double>(shape.height_part);
  // Equal ratios need no crop, and the tolerance absorbs floating error, as with 1280x720 against
  // 16:9.
  if (std::fabs(source_ratio - wanted_ratio) < 1e-9) return std::nullopt;
  std::uint64_t crop_width = width;
  std::uint64_t crop_height = height;
  // Example: 1280x720 to 9:16 is wider than wanted, so the width becomes even_nearest(0.5625 * 720
  // = 405) = 406, giving "crop=406:720:437:0".
  if (source_ratio > wanted_ratio) {
    // The min keeps a rounded-up even size within the source.
    crop_width = std::min<std::uint64_t>(even_nearest(wanted_ratio * height), width);
  } else {
    crop_height = std::min<std::uint64_t>(even_nearest(width / wanted_ratio), height);
  }
  // No filter is needed when rounding gives back the full frame.
  if (crop_width == width && crop_height == height) return std::nullopt;
  // The offsets center the crop, and integer division drops any half pixel.
  return "crop=" + std::to_string(crop_width) + ":" + std::to_string(crop_height) + ":" +
         std::to_string((width - crop_width) / 2) + ":" + std::to_string((height - crop_height) / 2);
}

std::string stem_of(const std::filesystem::path& input) {
  const auto name = input.filename();
  // An empty name, ".", or ".." has no usable stem, so "video" is used.
  if (name.empty() || name == "." || name == "..") return "video";
  return platform::path_to_text(input.stem());
}

}  // namespace

// Checks run in a fixed order (aspect, codec, quality, container, height), and the first failure
// is the one shown. "original" answers no crop shape.
Result<std::optional<CropShape>> check_compress_choices(const requests::CompressRequest& request) {
  std::optional<CropShape> crop;
  if (request.aspect == "16:9") {
    crop = CropShape{16, 9};
  } else if (request.aspect == "9:16") {
    crop = CropShape{9, 16};
  } else if (request.aspect == "1:1") {
    crop = CropShape{1, 1};
  } else if (request.aspect == "4:3") {
    crop = CropShape{4, 3};
  } else if (request.aspect != "original") {
    return fail("不支持的画面比例: " + request.aspect);
  }
  if (request.codec == "h264") return fail("当前 LGPL FFmpeg 未包含 libopenh264；请改用 AV1（libsvtav1）");
  if (request.codec != "av1") return fail("不支持的视频编码: " + request.codec);
  if (request.quality != "low" && request.quality != "medium" && request.quality != "high") {
    return fail("不支持的质量档位: " + request.quality);
  }
  if (request.container != "mp4" && request.container != "mkv") {
    return fail("不支持的封装格式: " + request.container);
  }
  // A height of 0 means keep the source height.
  if (request.height != 0 && request.height != 480 && request.height != 720 && request.height != 1080) {
    return fail("不支持的目标高度: " + std::to_string(request.height));
  }
  return crop;
}

int crf_for_quality(std::string_view quality) {
  // A lower CRF means higher quality and a bigger file. "medium", and anything else, gets 36.
  if (quality == "low") return 44;
  if (quality == "high") return 28;
  return 36;
}

std::optional<std::string> build_video_filter(std::uint32_t width, std::uint32_t height, std::uint32_t target_height,
                                              std::optional<CropShape> crop) {
  std::vector<std::string> parts;
  if (crop) {
    if (auto crop_part = build_crop(width, height, *crop)) parts.push_back(std::move(*crop_part));
  }
  // Compared with the source height, not the cropped one.
  if (target_height != 0 && target_height != height) parts.push_back("scale=-2:" + std::to_string(target_height));
  if (parts.empty()) return std::nullopt;
  std::string filter = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) filter += "," + parts[i];
  return filter;
}

std::filesystem::path build_compress_output_path(std::string_view input, const requests::CompressRequest& request,
                                                 std::uint32_t target_height) {
  const auto input_path = platform::path_from_text(input);
  std::filesystem::path folder;
  // A trimmed, non-empty output folder wins; otherwise the input's folder is used, and for a bare
  // file name, ".".
  if (const auto output_dir = text::trim(request.output_dir); !output_dir.empty()) {
    folder = platform::path_from_text(output_dir);
  } else if (input_path.has_parent_path()) {
    folder = input_path.parent_path();
  } else {
    folder = ".";
  }
  // Example: "/v/clip.mov" with av1, 720 and mp4 gives "/v/clip-tesmar-av1-720p.mp4".
  const std::string name =
      stem_of(input_path) + "-tesmar-" + request.codec + "-" + std::to_string(target_height) + "p." + request.container;
  return folder / platform::path_from_text(name);
}

std::string format_output_dir_error(std::string_view system_error) {
  return "无法创建输出目录: " + std::string(system_error);
}

std::vector<std::string> build_ffmpeg_args(std::string_view input, const MediaInfo& info,
                                           const requests::CompressRequest& request, std::optional<CropShape> crop,
                                           std::string_view output_name) {
  // -nostdin stops FFmpeg from reading the console, -y overwrites without asking, and -progress
  // pipe:2 writes progress lines to standard error.
  std::vector<std::string> args{"-nostdin",  "-y",     "-hide_banner", "-nostats",
                                "-progress", "pipe:2", "-i",           ffmpeg_file_argument(input),
                                "-map",      "0:v:0"};
  // The trailing '?' makes the audio map optional, so the command does not fail when that stream
  // cannot be mapped.
  if (info.has_audio) args.insert(args.end(), {"-map", "0:a:0?"});
  // This receives the request's own height, so a height of 0 adds no scale filter.
  if (auto filter = build_video_filter(info.width, info.height, request.height, crop)) {
    args.insert(args.end(), {"-vf", std::move(*filter)});
  }
  args.insert(args.end(), {"-c:v", "libsvtav1", "-crf", std::to_string(crf_for_quality(request.quality)), "-preset",
                           "7", "-pix_fmt", "yuv420p"});
  if (info.has_audio) args.insert(args.end(), {"-c:a", "aac", "-b:a", "128k"});
  // faststart moves the MP4 index to the front so playback can begin before the whole file is
  // read.
  if (request.container == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
  // A name of the working folder: as "file:" it can only be read as the file of that name.
  args.push_back("file:" + std::string(output_name));
  return args;
}

platform::ProcessCommand hidden_command(const std::filesystem::path& program) {
  platform::ProcessCommand command;
  command.program = program;
  return command;
}

}  // namespace tesmar::media
