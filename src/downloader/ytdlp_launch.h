#pragma once
// How the staged yt-dlp is started. It is a Python zip application that the system's interpreter,
// fixed at build time, runs in isolated mode: only the archive's own code is imported, nothing
// beside it, in the user's site folder or named by PYTHON* variables, and yt-dlp searches no
// plugin folders.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tesmar::downloader {

// The command that runs `helper` with yt-dlp's `args`.
platform::ProcessCommand ytdlp_command(const std::filesystem::path& helper, const std::vector<std::string>& args);

}  // namespace tesmar::downloader
