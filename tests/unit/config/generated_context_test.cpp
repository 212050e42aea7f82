/*
 * Checks the application context that build_generated_context makes from the built-in page assets:
 * names and versions, the two window configurations, the main window's background taken from its
 * stylesheet, the updater settings, the served assets and their script hashes, the capability and
 * allowed command list, and the default window icon. OpenSSL helpers encode and decode Base64 and
 * build CSP hash sources, so the hashes can be recomputed from the content actually served.
 * context() builds the context once, and all tests read that same instance.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "config/generated_context.h"
#include "config/page_assets.h"
#include "shell/gtk/asset_scheme.h"

namespace tesmar::config {
namespace {

// EVP_EncodeBlock writes 4 characters per 3 input bytes plus a NUL. A 32-byte SHA-256 digest needs
// 11 groups, 44 characters plus 1; resizing to the return value drops the NUL.
std::string base64(const unsigned char* data, std::size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size))));
  return out;
}

std::string decode_base64(const std::string& text) {
  // Base64 decodes to at most three quarters of its length, so the text size is always enough
  // room.
  std::string out(text.size(), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<std::size_t>(size));
  while (!out.empty() && out.back() == '\0') out.pop_back();  // padding
  return out;
}

// Gives the quoted 'sha256-<Base64>' form, the same text the context stores in script_hashes.
std::string sha256_source(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, size) + "'";
}

const shell::AppContext& context() {
  // A function-local static, so the context is built on first use and shared by every later test.
  static const shell::AppContext built = build_generated_context(built_in_page_assets());
  return built;
}

TEST(Configuration, NamesTheApplicationAndItsPackage) {
  EXPECT_EQ(context().product_name, "Tesmar");
  EXPECT_EQ(context().version, "0.1.4");
  EXPECT_EQ(context().identifier, "app.tesmar.desktop");
  EXPECT_EQ(context().package.name, "Tesmar");
  EXPECT_EQ(context().package.version, (shell::SemanticVersion{0, 1, 4}));
  EXPECT_EQ(context().package.authors, "Tesmar");
  EXPECT_EQ(context().package.description, "Tesmar Windows desktop shell");
  EXPECT_EQ(context().package.package_name, "temsar");
}

TEST(Configuration, MainIsAnOrdinaryFramedWindowShownAtStart) {
  // Later tests pick windows by index, main at 0 and the prompt at 1, so this count and order must
  // hold.
  ASSERT_EQ(context().windows.size(), 2u);
  const shell::WindowConfig& main = context().windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Tesmar");
  EXPECT_EQ(main.width, 960);
  EXPECT_EQ(main.height, 720);
  EXPECT_TRUE(main.create && main.visible && main.focus && main.focusable && main.resizable && main.decorations &&
              main.shadow && main.closable && main.maximizable && main.minimizable && main.drag_drop_enabled);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.always_on_bottom || main.skip_taskbar || main.center ||
               main.fullscreen || main.maximized || main.visible_on_all_workspaces || main.content_protected);
}

TEST(Configuration, ClipPromptIsABorderlessTransparentHiddenWindowOffTheTaskbar) {
  const shell::WindowConfig& prompt = context().windows[1];
  EXPECT_EQ(prompt.label, "clip-prompt");
  EXPECT_EQ(prompt.url, "prompt.html");
  EXPECT_EQ(prompt.title, "Tesmar");
  EXPECT_EQ(prompt.width, 360);
  EXPECT_EQ(prompt.height, 184);
  EXPECT_TRUE(prompt.create && prompt.focusable && prompt.transparent && prompt.always_on_top && prompt.skip_taskbar &&
              prompt.closable && prompt.drag_drop_enabled);
  EXPECT_FALSE(prompt.visible || prompt.focus || prompt.resizable || prompt.decorations || prompt.shadow ||
               prompt.always_on_bottom || prompt.center || prompt.fullscreen || prompt.maximized);
  EXPECT_EQ(prompt.background_colour, std::nullopt);  // nothing but its card is drawn over the desktop
}

TEST(Configuration, MainShowsItsPagesPaperColourUntilThePagePaints) {
  // Both the outer result and the value it holds must be present before the content is read.
  auto sheet = shell::gtk::load_asset(context().assets, "/assets/main-i9J0k1L2.css");
  ASSERT_TRUE(sheet && sheet->has_value());
  std::smatch paper;
  // Captures the six hex digits after the --paper property.
  ASSERT_TRUE(std::regex_search((*sheet)->content, paper, std::regex("--paper: *#([0-9a-fA-F]{6})")));
  // The hex is read as one integer and split into bytes: #123456 would give red 0x12, green 0x34
  // and blue 0x56, since each cast keeps only the low eight bits.
  const unsigned long rgb = std::stoul(paper[1].str(), nullptr, 16);
  EXPECT_EQ(context().windows[0].background_colour,
            (shell::RgbColour{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb)}));
}

TEST(Configuration, UpdaterSettingsNameOneHttpsFeedAndAMinisignKey) {
  const nlohmann::json& updater = context().facility_settings.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/latest.json"));
  EXPECT_EQ(endpoint.find('?'), std::string::npos);
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
  const std::string pubkey = updater.at("pubkey");
  // 152 Base64 characters decode to at most 114 bytes, which hold the comment line and the key
  // line together.
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string key_file = decode_base64(pubkey);
  EXPECT_TRUE(key_file.starts_with("untrusted comment: minisign public key "));
  const std::size_t newline = key_file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string key_line = key_file.substr(newline + 1);
  // Minisign public key lines start with RW.
  EXPECT_TRUE(key_line.starts_with("RW"));
  EXPECT_EQ(key_line.size(), 57u);  // 56 Base64 characters and the line end
}

TEST(Configuration, CarriesTheSevenPageAssetsAndTheHashesOfTheThreeScripts) {
  const auto& assets = context().assets;
  // A set ignores the order of assets, so only the paths themselves are pinned.
  std::set<std::string> keys;
  for (const auto& asset : assets.assets) keys.insert(std::string(asset.path));
  EXPECT_EQ(keys, (std::set<std::string>{"/index.html", "/prompt.html", "/assets/main-e5F6g7H8.js",
                                         "/assets/prompt-q7R8s9T0.js", "/assets/event-a1B2c3D4.js",
                                         "/assets/main-i9J0k1L2.css", "/assets/prompt-m3N4o5P6.css"}));
  std::set<std::string> expected_hashes;
  // Hashes come from the served bytes, so changing a script without updating the stored hashes
  // fails here.
  for (const char* script : {"/assets/event-a1B2c3D4.js", "/assets/main-e5F6g7H8.js", "/assets/prompt-q7R8s9T0.js"}) {
    auto served = shell::gtk::load_asset(assets, script);
    ASSERT_TRUE(served && served->has_value());
    expected_hashes.insert(sha256_source((*served)->content));
  }
  EXPECT_EQ(std::set<std::string>(assets.script_hashes.begin(), assets.script_hashes.end()), expected_hashes);
}

TEST(Configuration, GrantsUiCapabilityToBothWindows) {
  EXPECT_EQ(context().capability.identifier, "ui-capability");
  EXPECT_EQ(context().permissions.window_patterns, (std::vector<std::string>{"main", "clip-prompt"}));
}

// Every shell command the pages may call, facility by facility; nothing else.
TEST(Configuration, AllowsExactlyTheHundredAndOneShellCommandsOfTheDefaultSets) {
  // The full expected list, facility by facility; the count below guards the table itself against
  // an entry being lost or added.
  const std::map<std::string, std::vector<std::string>> by_facility = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "shell_version", "version"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
  std::set<std::string> expected;
  for (const auto& [facility, commands] : by_facility) {
    // Allowed commands take the form plugin:<facility>|<command>.
    for (const std::string& command : commands) expected.insert("plugin:" + facility + "|" + command);
  }
  ASSERT_EQ(expected.size(), 101u);
  const auto& allowed = context().permissions.allowed_commands;
  EXPECT_EQ(std::set<std::string>(allowed.begin(), allowed.end()), expected);
}

TEST(DefaultWindowIcon, IsARoundedNearWhiteSquareWithTheDarkMark) {
  const shell::WindowIcon icon = default_window_icon();
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.height, 16u);
  // 16 by 16 pixels at 4 RGBA bytes each is 1024 bytes.
  ASSERT_EQ(icon.rgba.size(), 1024u);
  auto pixel = [&](int x, int y) {
    // Row-major RGBA offset: pixel (8, 5) starts at (5 * 16 + 8) * 4 = 352.
    const std::size_t at = (static_cast<std::size_t>(y) * 16 + x) * 4;
    return std::array<int, 4>{icon.rgba[at], icon.rgba[at + 1], icon.rgba[at + 2], icon.rgba[at + 3]};
  };
  // All four corners have zero alpha, which is what makes the square look rounded.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) EXPECT_EQ(pixel(x, y)[3], 0);
  EXPECT_EQ(pixel(1, 1), (std::array<int, 4>{0xFB, 0xFB, 0xFD, 0xFF}));
  EXPECT_EQ(pixel(8, 5), (std::array<int, 4>{0x1F, 0x1F, 0x21, 0xFF}));   // upper half
  EXPECT_EQ(pixel(8, 7), (std::array<int, 4>{0xFB, 0xFB, 0xFD, 0xFF}));   // the gap
  EXPECT_EQ(pixel(8, 10), (std::array<int, 4>{0x20, 0x20, 0x22, 0xFF}));  // lower half
}

}  // namespace
}  // namespace tesmar::config
