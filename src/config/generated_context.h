#pragma once
// The application's whole built-in configuration, assembled from constants and the release
// the executable is (config/release.h).

#include "shell/context.h"

namespace tesmar::config {

inline constexpr std::string_view kUpdateEndpoint = "https://updates.tesmar.app/desktop/latest.json";

// Never fails: every value is a valid constant.
shell::AppContext build_generated_context(shell::PageAssetSet assets);

// 16 x 16 RGBA: a rounded near-white square carrying the dark logo mark.
shell::WindowIcon default_window_icon();

}  // namespace tesmar::config
