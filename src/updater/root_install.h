#pragma once
// The root side of a Debian update (the program tesmar-install-update, which the application
// starts through pkexec, or itself when it runs as root). The password authorises only what this
// program does, and it takes nothing from its caller but its three arguments and who the caller
// is: it opens the file it is given with the caller's rights, copies it into a new folder that
// only root can use, and reads nothing of the user's file after that; it checks the minisign
// signature over its copy against the key built into it, and that the copy is this application's
// package for this architecture, of exactly the offered version and newer than the installed one;
// only then may others read the copy, and the package tool installs it as from a root shell.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tesmar::updater {

inline constexpr const char* kAptGet = "/usr/bin/apt-get";

struct RootInstallRequest {
  std::filesystem::path package;  // the file the application downloaded and checked
  std::string signature;          // Base64 of its minisign signature file, as the feed gave it
  std::string version;            // the version the feed offered
  // The user who asked (pkexec names it); none: this process's own user.
  std::optional<std::uint32_t> caller = std::nullopt;
};

struct RootInstallSettings {
  std::string public_key;               // Base64 of the minisign public-key file
  std::filesystem::path folder_base;    // where the folder of the copy is made
  std::filesystem::path package_tool;   // apt-get (a stand-in in the tests)
  std::filesystem::path package_query;  // dpkg-query (a stand-in in the tests)
  // Set for the package tool beside a root shell's clean environment: only the tests' stand-in
  // needs any.
  std::vector<std::pair<std::string, std::string>> package_tool_env = {};
  // Only the test build's program waits here: the copy is made, nothing of it checked yet.
  std::function<void(const std::filesystem::path& copy)> after_copy = {};
};

// The package tool's command that installs `package`.
std::vector<std::string> package_install_command(const std::filesystem::path& package_tool,
                                                 const std::filesystem::path& package);

// Copies, checks and installs as above; the folder of the copy is gone again afterwards, whatever
// happened, and so are the folders that earlier runs which were ended left in the same place. The
// error names what refused or failed.
Status install_update_as_root(const RootInstallRequest& request, const RootInstallSettings& settings);

// The program: "PACKAGE SIGNATURE VERSION", the caller in PKEXEC_UID when pkexec started it. Before
// anything else it resets what the caller's process passed on (platform/inherited_settings.h).
// Exit code 0 when installed; otherwise 1 (2 for wrong arguments) with the error as one line on
// standard error. Never 126 or 127, which pkexec gives when no authorisation was given.
int install_update_main(int argc, const char* const* argv, const RootInstallSettings& settings);

}  // namespace tesmar::updater
