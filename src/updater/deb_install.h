#pragma once
// Installing a Debian package of this application: the application checks the package first,
// then hands it, open, to the update service (root_install.h), which the system starts as root
// and which has the desktop ask for the administrator's password for exactly that.

#include <filesystem>
#include <string>

#include "updater/deb_package.h"
#include "util/result.h"

namespace tesmar::updater {

struct DebianInstaller {
  std::filesystem::path package_query = kDpkgQuery;
};

// Refuses any package but this application's, for this architecture, of exactly `version` and
// newer than the installed one, before anything of it runs or a password is asked for; then has
// the update service install it and waits for it. The error names what refused or failed.
Status install_debian_package(const DebianInstaller& installer, const std::filesystem::path& package,
                              const std::string& signature, const std::string& version);

}  // namespace tesmar::updater
