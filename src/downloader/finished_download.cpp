#include "downloader/finished_download.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "downloader/card_thumbnail.h"
#include "history/history_store.h"
#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

constexpr std::array<std::string_view, 8> kSkippedEndings{
    ".part", ".part-frag0", ".ytdl", ".info.json", ".jpg", ".jpeg", ".webp", ".png",
};
constexpr std::array<std::string_view, 4> kThumbnailExtensions{"jpg", "jpeg", "webp", "png"};
constexpr std::string_view kUntitled = "未命名";

std::optional<std::uint64_t> seconds_since_epoch(std::chrono::sys_seconds time) {
  if (time.time_since_epoch().count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(time.time_since_epoch().count());
}

std::optional<std::uint64_t> seconds_since_epoch(system_clock::time_point time) {
  return seconds_since_epoch(std::chrono::floor<seconds>(time));
}

// Converted at whole seconds, so far-off file times cannot overflow the system clock's unit.
std::optional<std::uint64_t> seconds_since_epoch(fs::file_time_type time) {
  return seconds_since_epoch(std::chrono::file_clock::to_sys(std::chrono::floor<seconds>(time)));
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

bool has_skipped_ending(const fs::path& name) {
  const std::string lower = ascii_lower(platform::path_to_text(name));
  return std::any_of(kSkippedEndings.begin(), kSkippedEndings.end(),
                     [&](std::string_view ending) { return lower.ends_with(ending); });
}

// Follows links; a path whose attributes cannot be read is no file.
bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A name's extension follows its last dot, unless that dot is the name's first character.
fs::path::string_type stem_of(const fs::path& name) {
  fs::path::string_type text = name.native();
  const auto dot = text.find_last_of(fs::path::value_type('.'));
  if (dot != fs::path::string_type::npos && dot != 0) text.resize(dot);
  return text;
}

fs::path with_extension(const fs::path& name, std::string_view extension) {
  fs::path result(stem_of(name));
  result += "." + std::string(extension);
  return result;
}

fs::path beside(const fs::path& file, std::string_view extension) {
  return file.parent_path() / with_extension(file.filename(), extension);
}

// Reads the open file to its end, never more than `limit` bytes; nothing on a read error.
std::optional<std::string> read_up_to(std::ifstream& in, std::size_t limit) {
  std::string bytes;
  std::array<char, std::size_t{64} * 1024> buffer;
  while (bytes.size() < limit) {
    in.read(buffer.data(), static_cast<std::streamsize>(std::min(buffer.size(), limit - bytes.size())));
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    if (!in) break;
  }
  return bytes;
}

// A file of more than `limit` bytes counts as unreadable.
std::optional<std::string> read_utf8_file(const fs::path& path, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  auto bytes = read_up_to(in, limit + 1);
  if (!bytes || bytes->size() > limit || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return bytes;
}

std::optional<nlohmann::json> read_info_file(const fs::path& meta_dir, const fs::path& found) {
  auto text = read_utf8_file(sibling_in_dir(meta_dir, found, "info.json"), kInfoFileLimit);
  if (!text) text = read_utf8_file(beside(found, "info.json"), kInfoFileLimit);
  if (!text) return std::nullopt;
  auto value = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

const nlohmann::json* string_member(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? &*member : nullptr;
}

// The trimmed text of a string member, when it is not blank.
std::optional<std::string> filled_text(const nlohmann::json* member) {
  if (member == nullptr) return std::nullopt;
  const std::string_view trimmed = text::trim(member->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A title as the pages and the history show it: without controls that reorder it, and bounded.
std::string shown_title(std::string_view title) {
  return text::shortened(text::without_bidi_controls(title), history::kHistoryTextLimit);
}

// The extension decides before the place: a jpg beside the media file wins over a webp in the
// metadata folder.
std::optional<fs::path> find_thumbnail(const fs::path& meta_dir, const fs::path& found) {
  for (const std::string_view extension : kThumbnailExtensions) {
    for (const fs::path& candidate : {sibling_in_dir(meta_dir, found, extension), beside(found, extension)}) {
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> image_mime_type(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  std::string encoded(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.pop_back();  // the terminating NUL
  return encoded;
}

// The size is checked before reading and the bytes after it, so a file that grows meanwhile
// is never inlined past the limit.
std::string thumbnail_data_url(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (!in || size <= 0 || static_cast<std::uintmax_t>(size) > kThumbnailInlineLimit) return {};
  in.seekg(0);
  const auto bytes = read_up_to(in, kThumbnailInlineLimit + 1);
  if (!bytes || bytes->size() < 3 || bytes->size() > kThumbnailInlineLimit) return {};
  const auto mime_type = image_mime_type(*bytes);
  if (!mime_type) return {};
  return "data:" + std::string(*mime_type) + ";base64," + base64(*bytes);
}

// The picture to inline: the card's copy of the thumbnail when FFmpeg makes one, else the
// thumbnail itself. The copy goes into the metadata folder under a name no thumbnail has.
fs::path inlined_picture(const fs::path& thumbnail, const fs::path& meta_dir, const std::optional<fs::path>& ffmpeg) {
  if (!ffmpeg) return thumbnail;
  fs::path card = meta_dir / thumbnail.filename();
  card += ".card.jpg";
  return make_card_thumbnail(*ffmpeg, thumbnail, card).value_or(thumbnail);
}

}  // namespace

std::optional<FoundFile> find_downloaded_file(std::string_view output_dir, system_clock::time_point started_at) {
  const std::optional<std::uint64_t> start_seconds = seconds_since_epoch(started_at);
  std::error_code error;
  fs::directory_iterator listing(platform::path_from_text(output_dir), error);
  if (error) return std::nullopt;

  struct Best {
    fs::path path;
    std::uint64_t size;
    std::uint64_t written;
  };
  std::optional<Best> best;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) break;
    const fs::directory_entry& entry = *listing;
    if (!is_file(entry.path()) || has_skipped_ending(entry.path().filename())) continue;
    std::error_code entry_error;
    const auto written_at = entry.last_write_time(entry_error);
    if (entry_error) continue;
    const std::uintmax_t size = entry.file_size(entry_error);
    if (entry_error) continue;
    // A stray file dated before 1970 is no fresh download; it must not hide the one that is.
    const auto written = seconds_since_epoch(written_at);
    if (!written) continue;
    if (start_seconds && *written + 1 < *start_seconds) continue;
    if (!best || *written >= best->written) best = Best{entry.path(), size, *written};
  }
  if (!best) return std::nullopt;
  return FoundFile{platform::path_to_text(best->path), best->size};
}

nlohmann::json build_download_metadata(std::string_view found_path, const fs::path& meta_dir,
                                       std::string_view request_url, system_clock::time_point started_at,
                                       system_clock::time_point finished_at, const std::optional<fs::path>& ffmpeg) {
  const fs::path found = platform::path_from_text(found_path);
  std::string title =
      found.filename().empty() ? std::string(kUntitled) : platform::path_to_text(stem_of(found.filename()));
  std::string webpage_url(text::trim(request_url));

  if (const auto info = read_info_file(meta_dir, found)) {
    if (const nlohmann::json* info_title = string_member(*info, "title")) {
      const std::string cleaned = text::without_bidi_controls(info_title->get_ref<const std::string&>());
      if (const std::string_view trimmed = text::trim(cleaned); !trimmed.empty()) title = std::string(trimmed);
    }
    const nlohmann::json* link = string_member(*info, "webpage_url");
    if (link == nullptr) link = string_member(*info, "original_url");
    if (auto info_link = filled_text(link)) webpage_url = std::move(*info_link);
  }

  const std::optional<fs::path> thumbnail = find_thumbnail(meta_dir, found);

  nlohmann::json metadata = nlohmann::json::object();
  metadata["title"] = shown_title(title);
  metadata["webpageUrl"] = text::shortened(webpage_url, history::kHistoryTextLimit);
  metadata["thumbnailPath"] = thumbnail ? platform::path_to_text(*thumbnail) : std::string();
  metadata["thumbnailDataUrl"] = thumbnail ? thumbnail_data_url(inlined_picture(*thumbnail, meta_dir, ffmpeg)) : "";
  metadata["startedAt"] = seconds_since_epoch(started_at).value_or(0);
  metadata["finishedAt"] = seconds_since_epoch(finished_at).value_or(0);
  return metadata;
}

std::optional<FoundFile> reported_downloaded_file(const fs::path& report, const fs::path& staging_dir) {
  auto text = read_utf8_file(report, kFinalPathReportLimit);
  if (!text) return std::nullopt;
  std::string_view lines = *text;
  while (lines.ends_with('\n') || lines.ends_with('\r')) lines.remove_suffix(1);
  const std::string_view last = lines.substr(lines.find_last_of("\r\n") + 1);  // npos + 1 is 0
  const fs::path reported = staging_dir / platform::path_from_text(last);      // relative to yt-dlp's working folder
  std::error_code error;
  if (last.empty() || !is_file(reported) || !fs::equivalent(reported.parent_path(), staging_dir, error)) {
    return std::nullopt;
  }
  // Named through the staging folder given, whatever path yt-dlp saw it under.
  const fs::path found = staging_dir / reported.filename();
  const std::uintmax_t size = fs::file_size(found, error);
  if (error) return std::nullopt;
  return FoundFile{platform::path_to_text(found), size};
}

fs::path sibling_in_dir(const fs::path& dir, const fs::path& file, std::string_view extension) {
  return dir / with_extension(file.filename(), extension);
}

}  // namespace tesmar::downloader
