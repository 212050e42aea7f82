#pragma once
// How a finished download enters the output folder: without replacing, renaming or deleting
// anything that is there.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::downloader {

// How many names "{stem} (2).{ext}" to "{stem} (N).{ext}" are tried after the first.
inline constexpr int kAlternativeNames = 99;

struct PlacedFile {
  std::string path;  // as text
  std::uint64_t size = 0;
};

// Moves the staged file into `output_dir` as `file_name` ("{stem}.{ext}"). A taken name keeps what
// holds it: a regular file (not a link) of the user's own that nobody else may write, with the very
// same content, is this download already there (the link was downloaded before) and is the
// answer, the staged copy left where it is; anything else makes the next name
// "{stem} (2).{ext}", "{stem} (3).{ext}", ... be tried.
// Errors: "无法把下载的文件放入输出目录: {system text}", and "...: 同名文件过多" when every name is taken.
Result<PlacedFile> place_in_output_dir(const std::filesystem::path& staged, const std::filesystem::path& output_dir,
                                       std::string_view file_name);

}  // namespace tesmar::downloader
