// The update test's releases hold between the application's own check of a downloaded Debian
// package and the moment they open it for the update service, when TESMAR_TEST_UPDATE_HOLD names a
// folder (support/hold_point.h), with the package's path. Meanwhile the test may replace the file,
// as another program of the same user could.
#include "support/hold_point.h"
#include "updater/install_hold.h"

namespace tesmar::updater {

void hold_before_update_service(const std::filesystem::path& package) {
  testing::hold_if_asked("TESMAR_TEST_UPDATE_HOLD", package.string());
}

}  // namespace tesmar::updater
