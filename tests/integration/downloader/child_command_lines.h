#pragma once
// Running processes as /proc shows them: this process's children and their argument lists.

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tesmar::testing {

// A /proc file's text; empty when the process has gone meanwhile (reading then fails).
inline std::string proc_text(const std::filesystem::path& path) {
  try {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return {};
  }
}

struct ProcessRecord {
  int pid = 0;
  std::string state;  // "R", "S", "Z", ...
  std::string parent;
  std::vector<std::string> args;
};

inline std::vector<ProcessRecord> running_processes() {
  std::vector<ProcessRecord> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = proc_text(entry.path() / "stat");
    const auto after_name = stat.rfind(')');
    if (after_name == std::string::npos) continue;
    // ") S PPID ..."
    ProcessRecord process{std::stoi(name), {}, {}, {}};
    std::istringstream fields(stat.substr(after_name + 1));
    fields >> process.state >> process.parent;
    std::istringstream cmdline(proc_text(entry.path() / "cmdline"));
    for (std::string arg; std::getline(cmdline, arg, '\0');) process.args.push_back(arg);
    processes.push_back(std::move(process));
  }
  return processes;
}

inline std::vector<std::vector<std::string>> child_command_lines() {
  std::vector<std::vector<std::string>> lines;
  const std::string parent = std::to_string(getpid());
  for (auto& process : running_processes()) {
    if (process.parent == parent) lines.push_back(std::move(process.args));
  }
  return lines;
}

// The live processes whose program file name starts with `program` and whose arguments hold
// `argument`.
inline std::vector<int> processes_running(const std::string& program, const std::string& argument) {
  std::vector<int> found;
  for (const auto& process : running_processes()) {
    if (process.state == "Z" || process.args.empty()) continue;
    if (std::filesystem::path(process.args.front()).filename().string().starts_with(program) &&
        std::find(process.args.begin(), process.args.end(), argument) != process.args.end()) {
      found.push_back(process.pid);
    }
  }
  return found;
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
