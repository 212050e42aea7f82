#pragma once

#include <string>

#include "requests/requests.h"
#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::downloader {

// Starts a download task; answers its task id or the text to show.
Result<std::string> start_download(const shell::AppHandle& app, const requests::DownloadRequest& request);

}  // namespace tesmar::downloader
