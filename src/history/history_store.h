#pragma once
// The most recent finished downloads, kept in "download-history.sqlite3" in the local data
// directory. No state in memory: every operation opens its own connection and closes it again,
// so saves may run on several threads at once; SQLite's file lock and a busy timeout order them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::history {

inline constexpr std::int64_t kHistoryLimit = 30;
inline constexpr int kHistoryBusyTimeoutMs = 2000;
// Titles, links and paths are kept to this many characters (cut ones end with "…"), when they are
// stored and when they are listed: a site's title of megabytes would hold the page up at every start.
inline constexpr std::size_t kHistoryTextLimit = 4096;
// A thumbnail is inline up to this many bytes of image; downloads make card-sized JPEGs well below
// it. Thirty cards then list in milliseconds.
inline constexpr std::size_t kThumbnailImageLimit = std::size_t{64} * 1024;
// The longest data URL of such an image. Longer ones, as earlier versions stored for thumbnails of
// up to 2 MiB, are neither stored nor listed (nor read): the card then shows its mark.
inline constexpr std::size_t kThumbnailDataUrlLimit =
    std::string_view("data:image/jpeg;base64,").size() + (kThumbnailImageLimit + 2) / 3 * 4;

struct HistoryEntry {
  std::string id;
  std::string title;
  std::string webpage_url;
  std::string thumbnail_path;
  std::string thumbnail_data_url;
  std::uint64_t started_at = 0;
  std::uint64_t finished_at = 0;
  std::string path;
};

// The database file's path; creates nothing.
Result<std::filesystem::path> history_db_path(const shell::AppHandle& app);

// Creates the folder, the file, the table and its index when missing. Texts are bounded as when
// stored; a thumbnail's data URL beyond kThumbnailDataUrlLimit is listed as "" and never read.
Result<std::vector<HistoryEntry>> list_history_entries(const std::filesystem::path& db_path);

// Writes the entry on top (replacing one with the same id) and keeps only the newest rows,
// both in one transaction. Its texts are bounded by kHistoryTextLimit first, and a thumbnail's
// data URL beyond kThumbnailDataUrlLimit is left out.
Status save_history_entry(const std::filesystem::path& db_path, const HistoryEntry& entry);

// Takes the fields of a download's metadata object; members of the wrong type give "" or 0.
HistoryEntry history_entry_from_meta(std::string_view id, const nlohmann::json& metadata, std::string_view path);

// Saves a finished download. A failure never fails the download: its text goes to the pages on
// "download-history-error".
void record_download_history(const shell::AppHandle& app, std::string_view id, const nlohmann::json& metadata,
                             const std::filesystem::path& file_path);

// JSON objects with the keys in declaration order.
std::string serialize_history_entry(const HistoryEntry& entry);
std::string serialize_history_entries(const std::vector<HistoryEntry>& entries);

}  // namespace tesmar::history
