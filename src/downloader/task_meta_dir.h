#pragma once
// A download's folder in "download-meta", where yt-dlp puts the info file and the thumbnail.

#include <filesystem>

#include "util/result.h"

namespace tesmar::downloader {

// Creates a new, empty folder "{pid}-{ns since 1970}" inside "download-meta" of the local
// data directory, trying up to 8 names.
Result<std::filesystem::path> create_task_meta_dir();

}  // namespace tesmar::downloader
