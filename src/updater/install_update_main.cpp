// tesmar-install-update: the root side of an update from a Debian package (updater/root_install.h),
// with the key of this release and the system's own package tools.
#include "config/release.h"
#include "updater/deb_package.h"
#include "updater/root_install.h"

int main(int argc, char** argv) {
  const tesmar::updater::RootInstallSettings settings{std::string(tesmar::config::built_in_release().update_public_key),
                                                      "/var/tmp", tesmar::updater::kAptGet,
                                                      tesmar::updater::kDpkgQuery};
  return tesmar::updater::install_update_main(argc, argv, settings);
}
