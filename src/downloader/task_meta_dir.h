#pragma once
// The per-download folder in "download-meta" where yt-dlp puts the info file and thumbnail.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace tesmar::downloader {

inline constexpr int kMetaDirAttempts = 8;

// Creates a new, empty folder "{pid}-{ns since 1970}" inside "download-meta" of the local
// data directory.
Result<std::filesystem::path> create_task_meta_dir();

// The folder-making loop of create_task_meta_dir with the names given by `next_name`.
Result<std::filesystem::path> create_unique_child_dir(const std::filesystem::path& parent,
                                                      const std::function<std::string()>& next_name);

}  // namespace tesmar::downloader
