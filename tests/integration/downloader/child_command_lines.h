#pragma once
// The argument lists of this process's running children, read from /proc.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tesmar::testing {

inline std::vector<std::vector<std::string>> child_command_lines() {
  std::vector<std::vector<std::string>> lines;
  const std::string parent = std::to_string(getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat_file(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    // ") S PPID ..."
    std::string state, ppid;
    std::istringstream fields(stat.substr(after_name + 1));
    fields >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmdline_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    std::string arg;
    while (std::getline(cmdline_file, arg, '\0')) args.push_back(arg);
    lines.push_back(std::move(args));
  }
  return lines;
}

// The arguments yt-dlp got: everything after the staged yt-dlp's path.
inline std::vector<std::string> running_ytdlp_args() {
  for (const auto& line : child_command_lines()) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (std::filesystem::path(line[i]).filename().string().starts_with("yt-dlp-")) {
        return {line.begin() + static_cast<std::ptrdiff_t>(i) + 1, line.end()};
      }
    }
  }
  return {};
}

}  // namespace tesmar::testing
