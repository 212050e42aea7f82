#pragma once
// How a finished download enters the output folder: without replacing, renaming or deleting
// anything that is there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "util/result.h"

namespace tesmar::downloader {

// How many names "{stem} (2).{ext}" to "{stem} (N).{ext}" are tried after the first.
inline constexpr int kAlternativeNames = 99;

struct PlacedFile {
  std::string path;  // as text
  std::uint64_t size = 0;
};

// Moves the file `staged_name` of the staging folder into the output folder, which stands at
// `output_dir`, as `file_name` ("{stem}.{ext}"); both folders are held open, so the file goes
// where they are whatever their names have become. A taken name keeps what
// holds it: a regular file (not a link) of the user's own that nobody else may write, with the very
// same content, is this download already there (the link was downloaded before) and is the
// answer, the staged copy left where it is; anything else makes the next name
// "{stem} (2).{ext}", "{stem} (3).{ext}", ... be tried.
// Errors: "无法把下载的文件放入输出目录: {system text}", and "...: 同名文件过多" when every name is taken.
// The path given back is `output_dir` joined with the name taken.
Result<PlacedFile> place_in_output_dir(const platform::OpenFolder& staging, const std::string& staged_name,
                                       const platform::OpenFolder& output_folder,
                                       const std::filesystem::path& output_dir, std::string_view file_name);

}  // namespace tesmar::downloader
