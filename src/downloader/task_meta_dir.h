#pragma once
// A download's own folders: the one in "download-meta" where yt-dlp puts the info file and the
// thumbnail, and the staging folder inside the output folder where it makes the media file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::downloader {

inline constexpr int kMetaDirAttempts = 8;

// Creates a new, empty folder "{pid}-{ns since 1970}" inside "download-meta" of the local
// data directory.
Result<std::filesystem::path> create_task_meta_dir();

// Creates a new, empty, hidden folder ".tesmar-{pid}-{ns since 1970}" inside the output folder.
// Error: "无法在输出目录中创建临时目录: {system text}".
Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& output_dir);

// The folder-making loop of both with the names given by `next_name`; only the owner may use the
// new folder. Errors begin with `error_prefix`, which create_task_meta_dir's are
// ("无法创建任务元数据目录: ").
Result<std::filesystem::path> create_unique_child_dir(const std::filesystem::path& parent,
                                                      const std::function<std::string()>& next_name,
                                                      std::string_view error_prefix = "无法创建任务元数据目录: ");

}  // namespace tesmar::downloader
