#pragma once
// The application's whole built-in configuration, assembled from constants.

#include "shell/context.h"

namespace tesmar::config {

inline constexpr std::string_view kUpdateEndpoint = "https://updates.tesmar.app/desktop/latest.json";
// Base64 of the two-line minisign public-key file that signs update packages.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkQ1OEY4MTRDOTUzODkwQgpSV1FMaVZQSkZQaFliZjkwaHpkd3BDQTlsZ21j"
    "TFhXUFpPd2J2L0FqWDI5amt0ZWxuRkxsR1Q1Wgo=";

// Never fails: every value is a valid constant.
shell::AppContext build_generated_context(shell::PageAssetSet assets);

// 16 x 16 RGBA: a rounded near-white square carrying the dark logo mark.
shell::WindowIcon default_window_icon();

}  // namespace tesmar::config
