#pragma once
// How a finished download enters the output folder: without replacing, renaming or deleting
// anything that is there.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/task_registry.h"
#include "tasks/task_staging.h"
#include "util/result.h"

namespace tesmar::downloader {

// How many names "{stem} (2).{ext}" to "{stem} (N).{ext}" are tried after the first.
inline constexpr int kAlternativeNames = tasks::kNumberedNames;

struct PlacedFile {
  std::string path;  // as text
  std::uint64_t size = 0;
};

// Puts the file `staged_name` of the task's work folder into the output folder, which stands at
// `output_dir`, as `file_name` ("{stem}.{ext}"), the way TaskStaging::place does (moved, or copied
// where the helper worked in the cache folder); the folders are held open, so the file goes where
// they are whatever their names have become. A taken name keeps what holds it: a regular file (not
// a link) of the user's own that nobody else may write, with the very same content, is this
// download already there (the link was downloaded before) and is the answer, the staged copy left
// where it is; anything else makes the next name "{stem} (2).{ext}", "{stem} (3).{ext}", ... be
// tried. Nothing when the task was cancelled before the file was in place, and nothing was placed.
// Errors: "无法把下载的文件放入输出目录: {system text}", and "...: 同名文件过多" when every name is taken.
// The path given back is `output_dir` joined with the name taken.
Result<std::optional<PlacedFile>> place_in_output_dir(const tasks::TaskStaging& staging, const std::string& staged_name,
                                                      const std::filesystem::path& output_dir,
                                                      std::string_view file_name, tasks::FinishingTask& task);

}  // namespace tesmar::downloader
