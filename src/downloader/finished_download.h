#pragma once
// What a finished download left behind: the media file, its info file and its thumbnail.
// Reads the file system and writes nothing but the card's picture into the metadata folder;
// nothing here throws or reports an error.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "history/history_store.h"

namespace tesmar::downloader {

inline constexpr std::uintmax_t kThumbnailInlineLimit = history::kThumbnailImageLimit;
// An info file beyond this size is not read: the title and link then fall back.
inline constexpr std::size_t kInfoFileLimit = std::size_t{64} * 1024 * 1024;
inline constexpr std::size_t kFinalPathReportLimit = std::size_t{64} * 1024;

struct FoundFile {
  std::string path;  // the output folder joined with the file's name, as text
  std::uint64_t size = 0;
};

// The newest media file in `output_dir` written no earlier than the second before the start.
// Partial downloads, info files and images are passed over; ties go to the later listing entry.
std::optional<FoundFile> find_downloaded_file(std::string_view output_dir,
                                              std::chrono::system_clock::time_point started_at);

// The file that yt-dlp names on the last line of `report` (written through --print-to-file
// "after_move:filepath"), when that is a regular file directly in `staging_dir`, yt-dlp's working
// folder, against which a relative name is read. Its path is `staging_dir` joined with its name.
std::optional<FoundFile> reported_downloaded_file(const std::filesystem::path& report,
                                                  const std::filesystem::path& staging_dir);

// The download's metadata object with the members "finishedAt", "startedAt", "thumbnailDataUrl",
// "thumbnailPath", "title" and "webpageUrl". nlohmann::json keeps object members in ascending
// key order, which is the order the object is written in. Every member falls back on its own
// when a file is missing or malformed. The title loses its bidirectional controls; title and link
// are bounded as the history bounds them. With `ffmpeg`, the data URL holds the thumbnail as the
// card shows it (make_card_thumbnail); without it, or when FFmpeg cannot read the thumbnail, the
// thumbnail itself. Either is inlined only up to kThumbnailInlineLimit bytes.
nlohmann::json build_download_metadata(std::string_view found_path, const std::filesystem::path& meta_dir,
                                       std::string_view request_url, std::chrono::system_clock::time_point started_at,
                                       std::chrono::system_clock::time_point finished_at,
                                       const std::optional<std::filesystem::path>& ffmpeg);

// `dir` joined with the file name of `file` whose extension is replaced by `extension`
// (given without its dot): "Clip.mp4" and "info.json" give "Clip.info.json".
std::filesystem::path sibling_in_dir(const std::filesystem::path& dir, const std::filesystem::path& file,
                                     std::string_view extension);

}  // namespace tesmar::downloader
