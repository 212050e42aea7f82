#pragma once
// What makes a Debian package the update of this application: its name, architecture and version
// as dpkg-deb reads them from the package, and the version dpkg has installed. The application
// checks them before it asks for a password, the root-side installer again on its own copy.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "util/result.h"

namespace tesmar::updater {

// The name this application's Debian package has.
inline constexpr std::string_view kDebianPackageName = "tesmar";

inline constexpr const char* kDpkgQuery = "/usr/bin/dpkg-query";

// This build's Debian architecture: "amd64", "arm64".
std::string_view debian_architecture();

struct DebianControl {
  std::string package;
  std::string architecture;
  std::string version;
};

// The "Package: …", "Architecture: …" and "Version: …" lines of dpkg-deb's field output.
DebianControl parse_control_fields(std::string_view text);

// Only this application's package, for this architecture.
Status check_debian_package(const DebianControl& control);

// "{tool} ended with exit code N: {its last line}".
std::string tool_failure(const std::string& tool, const platform::ProcessOutput& output);

// The last line of a tool's output that says something.
std::string last_line(std::string_view output);

// This application's package, for this architecture, of exactly the offered version, newer than
// the version of it that dpkg has installed (asked of `package_query`, dpkg-query or a stand-in).
// Refused when none is installed: there is nothing to update.
Status check_update_package(const std::filesystem::path& package, const std::string& offered_version,
                            const std::filesystem::path& package_query);

}  // namespace tesmar::updater
