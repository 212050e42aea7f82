// The root-side installer as the updater's tests run it: the key and the folder of its copy from
// the environment (TESMAR_TEST_UPDATE_KEY, TESMAR_TEST_COPY_FOLDER), the stand-in package tool in
// place of apt-get and dpkg-query.
#include <cstdlib>

#include "updater/root_install.h"

int main(int argc, char** argv) {
  const char* key = std::getenv("TESMAR_TEST_UPDATE_KEY");
  const char* folder = std::getenv("TESMAR_TEST_COPY_FOLDER");
  if (key == nullptr || folder == nullptr) return 2;
  const tesmar::updater::RootInstallSettings settings{key, folder, TESMAR_STAND_IN_PACKAGE_TOOL,
                                                      TESMAR_STAND_IN_PACKAGE_TOOL};
  return tesmar::updater::install_update_main(argc, argv, settings);
}
