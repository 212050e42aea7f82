// The update test's releases hold between the application's own check of a downloaded Debian
// package and the root-side installer's copy of it, when TESMAR_TEST_UPDATE_HOLD names a folder:
// they write the package's path to "held" there and wait until the test has opened and closed the
// named pipe "release" in it for writing. Meanwhile the test may replace the file, as another
// program of the same user could.
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "updater/install_hold.h"

namespace tesmar::updater {

void hold_before_root_install(const std::filesystem::path& package) {
  const auto folder = platform::env_var("TESMAR_TEST_UPDATE_HOLD");
  if (!folder) return;
  const std::filesystem::path held = std::filesystem::path(*folder) / "held";
  std::ofstream(held.string() + ".part") << package.string();
  std::filesystem::rename(held.string() + ".part", held);
  // Opening a named pipe for reading waits for its writer.
  std::ifstream release(std::filesystem::path(*folder) / "release");
}

}  // namespace tesmar::updater
