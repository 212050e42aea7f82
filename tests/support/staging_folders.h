#pragma once
// The staging folders (folders, not links) that tasks made in an output folder, for tests that look at what a task
// writes while it runs or leaves behind.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tasks/task_folders.h"

namespace tesmar::testing {

inline std::vector<std::filesystem::path> staging_folders_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const bool folder = entry.symlink_status(error).type() == std::filesystem::file_type::directory;
    if (folder && entry.path().filename().string().starts_with(tasks::kStagingFolderPrefix)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tesmar::testing
