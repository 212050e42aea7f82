/*
 * Serves the built-in page files: load_asset looks a path up among the compressed assets,
 * decompresses the match with brotli_decompress and labels it with mime_type_for. Each lookup
 * decompresses again; nothing is cached here.
 */
#include "shell/gtk/asset_scheme.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace tesmar::shell::gtk {

// Matching is by case-sensitive suffix in table order; "/INDEX.HTML" and names without a listed
// suffix get application/octet-stream.
std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
  }};
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return fail("cannot create a Brotli decoder");
  std::string out;
  std::size_t available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::array<std::uint8_t, 16384> buffer{};
  // Each round fills at most the 16 KiB buffer and appends what was written; the decoder asks for
  // another round while output is pending, so a file of any size comes out in chunks.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early leaves the decoder wanting more input rather than succeeding, so a
  // truncated asset also counts as corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt built-in asset");
  return out;
}

Result<std::optional<ServedAsset>> load_asset(const PageAssetSet& assets, std::string_view path) {
  // Paths must match exactly, leading slash included; the first asset with that path wins.
  for (const PageAsset& asset : assets.assets) {
    if (asset.path != path) continue;
    auto content = brotli_decompress(asset.brotli);
    if (!content) return fail(std::move(content).error());
    return std::optional<ServedAsset>(ServedAsset{std::string(mime_type_for(path)), std::move(*content)});
  }
  return std::optional<ServedAsset>();
}

}  // namespace tesmar::shell::gtk
