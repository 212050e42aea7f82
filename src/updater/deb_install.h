#pragma once
// Installing a Debian package of this application: the application checks the package first,
// then hands it to the root-side program of ours (root_install.h), through pkexec when the
// application is not root, so that the desktop asks for the administrator's password for exactly
// that program; the polkit action names it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "updater/deb_package.h"
#include "util/result.h"

namespace tesmar::updater {

// The root-side program's name; it lies beside the executable.
inline constexpr const char* kRootInstallerName = "tesmar-install-update";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";

struct DebianInstaller {
  std::filesystem::path program;                  // the root-side program
  std::optional<std::filesystem::path> elevator;  // pkexec, unless this process is root already
  std::filesystem::path package_query = kDpkgQuery;
};

// The root-side program beside `executable`, through pkexec unless `as_root`.
DebianInstaller debian_installer_beside(const std::filesystem::path& executable, bool as_root);

// The program and its arguments that install `package`.
std::vector<std::string> root_install_command(const DebianInstaller& installer, const std::filesystem::path& package,
                                              const std::string& signature, const std::string& version);

// Refuses any package but this application's, for this architecture, of exactly `version` and
// newer than the installed one, before anything of it runs or a password is asked for; then has
// the root-side program install it and waits for it. The error names what refused or failed.
Status install_debian_package(const DebianInstaller& installer, const std::filesystem::path& package,
                              const std::string& signature, const std::string& version);

}  // namespace tesmar::updater
