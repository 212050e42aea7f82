#pragma once
// The application's built-in identity and where it keeps its data.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace tesmar::config {

inline constexpr std::string_view kProductName = "Tesmar";
inline constexpr std::string_view kIdentifier = "app.tesmar.desktop";

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kPromptWindowLabel = "clip-prompt";

// The user's local application-data folder joined with the identifier; creates nothing.
Result<std::filesystem::path> app_local_data_dir();

// The user's cache folder joined with the identifier; creates nothing.
Result<std::filesystem::path> app_cache_dir();

}  // namespace tesmar::config
