#pragma once

#include <string>

#include "requests/requests.h"
#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::media {

// Starts a compression task; answers its task id or the text to show.
Result<std::string> start_compress(const shell::AppHandle& app, const requests::CompressRequest& request);

}  // namespace tesmar::media
