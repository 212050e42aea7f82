#pragma once
// A download's folder in "download-meta", where yt-dlp puts the info file and the thumbnail.

#include "tasks/task_folders.h"
#include "util/result.h"

namespace tesmar::downloader {

// Creates a new, empty folder "{pid}-{ns since 1970}" inside "download-meta" of the local
// data directory, trying up to 8 names, and holds it open.
Result<tasks::TaskFolder> create_task_meta_dir();

}  // namespace tesmar::downloader
