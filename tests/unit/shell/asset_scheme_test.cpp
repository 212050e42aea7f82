/*
 * Tests load_asset over the built-in page set. Known paths come back decompressed, with a MIME
 * type taken from the extension. Unknown paths give an empty optional inside a successful result.
 * An entry whose bytes fail to decompress gives an error instead.
 */
#include <gtest/gtest.h>

#include "config/page_assets.h"
#include "shell/gtk/asset_scheme.h"

namespace tesmar::shell::gtk {
namespace {

TEST(PageAssets, ServesEachBuiltInPageDecompressedWithItsMimeType) {
  const PageAssetSet assets = config::built_in_page_assets();
  struct Case {
    const char* path;
    const char* mime;
    const char* contains;
  } cases[] = {
      {"/index.html", "text/html", "<div id=\"app\"></div>"},
      {"/prompt.html", "text/html", "clip-prompt-body"},
      {"/assets/event-a1B2c3D4.js", "text/javascript", "as invokeCommand"},
      {"/assets/main-i9J0k1L2.css", "text/css", "--paper"},
  };
  for (const auto& c : cases) {
    auto served = load_asset(assets, c.path);
    ASSERT_TRUE(served) << c.path;
    ASSERT_TRUE(served->has_value()) << c.path;
    EXPECT_EQ((*served)->mime_type, c.mime);
    EXPECT_NE((*served)->content.find(c.contains), std::string::npos) << c.path;
  }
}

// Matching is exact: no added leading slash, no case folding, and no resolving of directories,
// trailing slashes or parent segments.
TEST(PageAssets, AnyOtherPathIsNotFound) {
  const PageAssetSet assets = config::built_in_page_assets();
  for (const char* path : {"/", "/missing.html", "index.html", "/INDEX.HTML", "/assets/", "/../etc/passwd",
                           "/etc/passwd", "/index.html/"}) {
    auto served = load_asset(assets, path);
    ASSERT_TRUE(served) << path;
    EXPECT_FALSE(served->has_value()) << path;
  }
}

TEST(PageAssets, ACorruptStreamIsAnErrorNotAPage) {
  // A single entry whose stored bytes do not decompress.
  const PageAssetSet assets{{{"/broken.html", "not brotli at all"}}, {}};
  auto served = load_asset(assets, "/broken.html");
  EXPECT_FALSE(served);
}

TEST(PageAssets, MimeTypesFollowTheExtension) {
  EXPECT_EQ(mime_type_for("/a/b.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/logo.png"), "image/png");
  // Unknown extensions fall back to a generic binary type.
  EXPECT_EQ(mime_type_for("/data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace tesmar::shell::gtk
