#pragma once
// Everything the shell is configured with: the application's identity, its windows, the
// built-in page assets and the permission set. Built once before the shell starts.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesmar::shell {

struct RgbColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool operator==(const RgbColour&) const = default;
};

// One window, created when the event loop starts. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // the page, relative to the assets' root
  std::string title;
  double width = 800;
  double height = 600;
  bool create = true;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  // What the window shows until its page paints; unset, the desktop theme's window colour.
  std::optional<RgbColour> background_colour;
};

// One built-in page file: its absolute path ("/index.html") and its Brotli stream.
struct PageAsset {
  std::string_view path;
  std::string_view brotli;
};

struct PageAssetSet {
  std::vector<PageAsset> assets;
  // 'sha256-<Base64>' of each built script, in the order of the scripts' paths.
  std::vector<std::string> script_hashes;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight RGBA rows, top to bottom.
struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// A granted capability: which windows (label patterns, '*' matches any run of characters)
// and which named permission sets of the shell's catalogue.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> permissions;
};

// The capability resolved against the catalogue: full shell command names
// ("plugin:dialog|open") allowed for windows whose label matches one of the patterns.
struct ResolvedPermissions {
  std::vector<std::string> window_patterns;
  std::set<std::string, std::less<>> allowed_commands;
};

struct DevelopmentSettings {
  std::string dev_url;
  std::string frontend_dist;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::string license_file;
  std::string file_version;
  std::string company_name;
  std::string file_description;
  std::string product_name;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  DevelopmentSettings development;
  BundleSettings bundle;
  nlohmann::json facility_settings;  // per facility name, e.g. "updater"
  PackageInfo package;
  WindowIcon default_window_icon;
  PageAssetSet assets;
  Capability capability;
  ResolvedPermissions permissions;
};

}  // namespace tesmar::shell
