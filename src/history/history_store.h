#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::history {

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

Result<std::filesystem::path> history_db_path(const shell::AppHandle& app);

// Newest first.
Result<std::vector<HistoryEntry>> list_history_entries(const std::filesystem::path& db_path);

// A JSON array of entries, keys in declaration order.
std::string serialize_history_entries(const std::vector<HistoryEntry>& entries);

}  // namespace tesmar::history
