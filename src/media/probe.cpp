/*
 * Asks FFprobe about one local file and reads its JSON answer into a MediaInfo. probe_media checks
 * the file and resolves the FFprobe sidecar, then run_ffprobe runs it to its end under a time
 * limit. A timeout or a nonzero exit becomes an error carrying FFprobe's standard error, and a
 * successful run's output goes to read_ffprobe_json. serialize_media_info writes the result back
 * out as JSON text.
 */
#include "media/probe.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "binaries/sidecar.h"
#include "json/json_text.h"
#include "media/file_argument.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tasks/task_registry.h"
#include "util/decimal.h"
#include "util/text.h"

namespace tesmar::media {
namespace {

using Json = nlohmann::json;

// Returns null for a non-object or a missing key, so lookups can be chained on any JSON without a
// type check first.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_string_equal(const Json* value, std::string_view expected) {
  return value && value->is_string() && value->get_ref<const std::string&>() == expected;
}

// A picture dimension: a JSON integer of 0 or more that fits; anything else reads as 0.
std::uint32_t read_dimension(const Json* value) {
  // nlohmann::json counts only non-negative integers as unsigned, so -1, 1.5 or "1920" all read as
  // 0, which the caller rejects.
  if (!value || !value->is_number_unsigned()) return 0;
  const auto number = value->get<std::uint64_t>();
  return number > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(number);
}

std::optional<double> read_duration(const Json* format) {
  const Json* duration = format ? member(*format, "duration") : nullptr;
  // The duration must be a JSON string; a numeric, zero, negative or unparsable one counts as
  // absent.
  if (!duration || !duration->is_string()) return std::nullopt;
  auto value = text::parse_decimal(duration->get_ref<const std::string&>());
  if (!value || *value <= 0) return std::nullopt;
  return value;
}

// Decimal digits with at most one leading plus sign; anything else, or overflow, reads as 0.
std::uint64_t read_size(const Json* format) {
  const Json* size = format ? member(*format, "size") : nullptr;
  if (!size || !size->is_string()) return 0;
  std::string_view digits = size->get_ref<const std::string&>();
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying: value * 10 + digit fits only while value <= (max - digit) / 10.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// "30", "0.5": the shortest decimal of the seconds.
std::string seconds_text(std::chrono::milliseconds duration) {
  std::array<char, 32> buffer{};
  const auto end =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::chrono::duration<double>(duration).count()).ptr;
  return std::string(buffer.data(), end);
}

}  // namespace

bool is_existing_file(std::string_view path_text) {
  std::error_code error;
  return std::filesystem::is_regular_file(platform::path_from_text(path_text), error);
}

Result<MediaInfo> probe_media(std::string_view path) {
  // A missing file fails with its own message before any sidecar is resolved or started.
  if (!is_existing_file(path)) return fail("文件不存在: " + std::string(path));
  auto ffprobe = binaries::resolve_sidecar(binaries::BinaryKind::Ffprobe);
  if (!ffprobe) return fail(std::move(ffprobe).error());
  return run_ffprobe(*ffprobe, path);
}

std::vector<std::string> ffprobe_args(std::string_view path) {
  // The "--" ends FFprobe's options, and the path goes through ffmpeg_file_argument, so a name
  // starting with "-" is still read as a file.
  return {"-v",
          "error",
          "-print_format",
          "json",
          "-show_entries",
          "format=duration,size:stream=codec_type,codec_name,width,height",
          "--",
          ffmpeg_file_argument(path)};
}

Result<MediaInfo> run_ffprobe(const std::filesystem::path& ffprobe, std::string_view path,
                              std::chrono::milliseconds time_limit) {
  platform::ProcessCommand command;
  command.program = ffprobe;
  command.args = ffprobe_args(path);
  auto output = tasks::run_helper_to_end(std::move(command), time_limit);
  if (!output) return fail("无法启动 ffprobe: " + output.error());
  // Both a timeout and a nonzero exit fail with FFprobe's trimmed standard error. A timeout puts
  // the limit in seconds before that error, on a line of its own.
  if (output->timed_out || output->exit_code != 0) {
    std::string message(text::trim(text::utf8_lossy(output->stderr_bytes)));
    if (output->timed_out) {
      message = "ffprobe 在 " + seconds_text(time_limit) + " 秒内没有结束" + (message.empty() ? "" : "\n" + message);
    }
    return fail("ffprobe 失败 (可能不是可识别的媒体文件): " + message);
  }
  return read_ffprobe_json(output->stdout_bytes);
}

Result<MediaInfo> read_ffprobe_json(std::string_view output) {
  Json root;
  try {
    root = Json::parse(output);
  } catch (const Json::exception& error) {
    return fail("ffprobe 输出不是 JSON: " + json::reader_error_text(error));
  }
  const Json* streams = member(root, "streams");
  if (!streams || !streams->is_array()) return fail("ffprobe 输出缺少 streams");

  const Json* video = nullptr;
  bool has_audio = false;
  // Only the first video stream is read, but audio is looked for in every stream, so the loop
  // always runs to the end.
  for (const Json& stream : *streams) {
    const Json* type = member(stream, "codec_type");
    if (!video && is_string_equal(type, "video")) video = &stream;
    if (is_string_equal(type, "audio")) has_audio = true;
  }
  if (!video) return fail("文件里没有视频流");

  MediaInfo info;
  info.width = read_dimension(member(*video, "width"));
  info.height = read_dimension(member(*video, "height"));
  // A dimension that is missing, not an unsigned integer or beyond 32 bits reads as 0 and fails
  // here.
  if (info.width == 0 || info.height == 0) return fail("ffprobe 未返回有效分辨率");

  const Json* format = member(root, "format");
  const auto duration = read_duration(format);
  if (!duration) return fail("ffprobe 未返回有效时长");
  info.duration_seconds = *duration;
  // The byte size is optional: a missing or unreadable one stays 0 instead of failing the probe.
  info.size_bytes = read_size(format);

  const Json* codec = member(*video, "codec_name");
  info.video_codec = codec && codec->is_string() ? codec->get<std::string>() : "unknown";
  info.has_audio = has_audio;
  return info;
}

std::string serialize_media_info(const MediaInfo& info) {
  // Written by hand in MediaInfo's field order, with the codec quoted through json::quote.
  std::string out = "{\"duration_seconds\":" + json::number(info.duration_seconds);
  out += ",\"size_bytes\":" + std::to_string(info.size_bytes);
  out += ",\"width\":" + std::to_string(info.width);
  out += ",\"height\":" + std::to_string(info.height);
  out += ",\"video_codec\":" + json::quote(info.video_codec);
  out += std::string(",\"has_audio\":") + (info.has_audio ? "true" : "false") + "}";
  return out;
}

}  // namespace tesmar::media
