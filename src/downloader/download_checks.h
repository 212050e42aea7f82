#pragma once
// What start_download checks before it looks for helpers.

#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::downloader {

// The trimmed link when it begins with "https://" or "http://" and is plain (links/plain_link.h).
Result<std::string> checked_download_link(std::string_view url);

// The trimmed output folder, created with its missing parents.
Result<std::string> created_output_dir(std::string_view out_dir);

}  // namespace tesmar::downloader
