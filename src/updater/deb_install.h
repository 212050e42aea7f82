#pragma once
// Installing a Debian package of this application with the system's package tool: apt-get
// install of the file, through pkexec when the application is not root, so that the desktop
// asks for the administrator's password the usual way.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tesmar::updater {

// The name this application's Debian package has.
inline constexpr std::string_view kDebianPackageName = "tesmar";

// This build's Debian architecture: "amd64", "arm64".
std::string_view debian_architecture();

struct DebianControl {
  std::string package;
  std::string architecture;
};

// The "Package: …" and "Architecture: …" lines of dpkg-deb's field output.
DebianControl parse_control_fields(std::string_view text);

// Only this application's package, for this architecture.
Status check_debian_package(const DebianControl& control);

// The program and its arguments that install `package`.
std::vector<std::string> deb_install_command(const std::filesystem::path& package, bool as_root);

// Reads the package's control fields, refuses any other package before anything of it runs,
// then installs it and waits for the package tool; the error names what refused or failed.
Status install_debian_package(const std::filesystem::path& package);

}  // namespace tesmar::updater
