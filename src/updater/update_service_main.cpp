// tesmar-update-service: the root side of an update from a Debian package (updater/root_install.h),
// with the key of this release and the system's own package tools. The system bus starts it.
#include "config/release.h"
#include "updater/deb_package.h"
#include "updater/root_install.h"

int main() {
  const tesmar::updater::RootInstallSettings settings{std::string(tesmar::config::built_in_release().update_public_key),
                                                      "/var/cache/tesmar", tesmar::updater::kAptGet,
                                                      tesmar::updater::kDpkgQuery};
  return tesmar::updater::update_service_main(settings);
}
