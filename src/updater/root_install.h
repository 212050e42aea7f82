#pragma once
// The root side of a Debian update: the update service (tesmar-update-service), which the system
// starts as root when the application asks it over the system bus, and which answers only callers
// that polkit authorises for the action below (platform/update_service.h). It takes nothing from
// its caller but the open package, the signature and the offered version: it copies what the
// descriptor gives into a new folder of its own under a folder only root may write, and reads
// nothing of the caller's after that; it checks the minisign signature over its copy against the
// key built into it, and that the copy is this application's package for this architecture, of
// exactly the offered version and newer than the installed one; only then may others read the copy,
// and the package tool installs it as from a root shell. An installation, once begun, runs to its
// end whatever becomes of the service; one at a time, also across runs of the service.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tesmar::updater {

inline constexpr const char* kAptGet = "/usr/bin/apt-get";
// The polkit action whose authorisation the service asks for; the package installs it.
inline constexpr const char* kInstallUpdateAction = "app.tesmar.desktop.install-update";
// How long apt waits for another package tool's lock, and the service for its own installation
// that runs already (an automatic upgrade takes a while).
inline constexpr std::chrono::seconds kPackageLockWait{120};
// Long enough for a request that follows another, short enough not to linger.
inline constexpr std::chrono::seconds kServiceIdleTime{30};
// Reading the caller's file fails once it gives nothing for this long: a local file gives its
// next piece at once.
inline constexpr std::chrono::seconds kCopyStallLimit{30};

struct RootInstallSettings {
  std::string public_key;               // Base64 of the minisign public-key file
  std::filesystem::path folder_base;    // root's own folder, where each request's folder is made
  std::filesystem::path package_tool;   // apt-get (a stand-in in the tests)
  std::filesystem::path package_query;  // dpkg-query (a stand-in in the tests)
  // Set for the package tool beside a root shell's clean environment: only the tests' stand-in
  // needs any.
  std::vector<std::pair<std::string, std::string>> package_tool_env = {};
  // Only the test build's service waits here: the copy is made, nothing of it checked yet.
  std::function<void(const std::filesystem::path& copy)> after_copy = {};
  // The test build's service shortens these.
  std::chrono::milliseconds idle_time = kServiceIdleTime;
  std::chrono::milliseconds copy_stall_limit = kCopyStallLimit;
};

// The package tool's command that installs `package`.
std::vector<std::string> package_install_command(const std::filesystem::path& package_tool,
                                                 const std::filesystem::path& package);

// The service's program: serves requests until it has been idle for the idle time; its exit code.
// Each request's folder goes again once it is answered, whatever happened, and so do the folders
// that earlier requests left when their service was ended, once nothing holds them.
int update_service_main(const RootInstallSettings& settings);

}  // namespace tesmar::updater
