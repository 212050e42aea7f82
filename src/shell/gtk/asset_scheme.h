#pragma once
// Serving the built-in page assets: lookup by path, Brotli decompression, MIME types.

#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"
#include "util/result.h"

namespace tesmar::shell::gtk {

// The custom URI scheme and host that make the application's own page origin.
inline constexpr std::string_view kAssetScheme = "tesmar";
inline constexpr std::string_view kAssetOrigin = "tesmar://localhost";

struct ServedAsset {
  std::string mime_type;
  std::string content;
};

// Nothing when the path is not one of the assets; an error when its stream is corrupt.
Result<std::optional<ServedAsset>> load_asset(const PageAssetSet& assets, std::string_view path);

std::string_view mime_type_for(std::string_view path);

Result<std::string> brotli_decompress(std::string_view compressed);

}  // namespace tesmar::shell::gtk
