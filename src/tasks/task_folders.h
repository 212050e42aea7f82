#pragma once
// The folders a task makes for itself: each new, empty and its owner's only from the moment it
// exists, under a name that is taken by nothing else.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tesmar::tasks {

inline constexpr int kFolderAttempts = 8;

// How the name of every staging folder begins.
inline constexpr std::string_view kStagingFolderPrefix = ".tesmar-";

// Creates a new, empty, hidden folder ".tesmar-{16 random hex digits}" inside the output folder,
// where a helper makes its file before the file takes its place beside it. Nobody can foresee the
// name. Error: "无法在输出目录中创建临时目录: {system text}".
Result<std::filesystem::path> create_staging_dir(const std::filesystem::path& output_dir);

// The folder-making loop with the names given by `next_name`: up to 8 names are tried while the
// name is taken. Errors begin with `error_prefix`; "{prefix}名称冲突重试耗尽" when every name was
// taken.
Result<std::filesystem::path> create_unique_child_dir(const std::filesystem::path& parent,
                                                      const std::function<std::string()>& next_name,
                                                      std::string_view error_prefix = "无法创建任务元数据目录: ");

}  // namespace tesmar::tasks
