// The update service as the updater's tests have their private system bus start it
// (support/private_system_bus.h): the key, the folder of its copies and its idle time from the
// environment (TESMAR_TEST_UPDATE_KEY, TESMAR_TEST_COPY_FOLDER, TESMAR_TEST_IDLE_MS), the time a read
// of the caller's file may stall from TESMAR_TEST_COPY_STALL_MS where set, and the stand-in package
// tool in place of apt-get and dpkg-query, which gets TESMAR_STAND_IN_DIR beside its clean
// environment. While the folder TESMAR_TEST_ROOT_HOLD is there, it holds once its copy is made
// (support/hold_point.h), with the copy's path.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/hold_point.h"
#include "updater/root_install.h"

int main() {
  const char* key = std::getenv("TESMAR_TEST_UPDATE_KEY");
  const char* folder = std::getenv("TESMAR_TEST_COPY_FOLDER");
  const char* state = std::getenv("TESMAR_STAND_IN_DIR");
  const char* idle = std::getenv("TESMAR_TEST_IDLE_MS");
  if (key == nullptr || folder == nullptr || state == nullptr || idle == nullptr) return 2;
  tesmar::updater::RootInstallSettings settings{
      key, folder, TESMAR_STAND_IN_PACKAGE_TOOL, TESMAR_STAND_IN_PACKAGE_TOOL, {{"TESMAR_STAND_IN_DIR", state}}};
  settings.after_copy = [](const std::filesystem::path& copy) {
    const char* hold = std::getenv("TESMAR_TEST_ROOT_HOLD");
    if (hold != nullptr && std::filesystem::exists(hold)) {
      tesmar::testing::hold_if_asked("TESMAR_TEST_ROOT_HOLD", copy.string());
    }
  };
  settings.idle_time = std::chrono::milliseconds(std::stoi(idle));
  if (const char* stall = std::getenv("TESMAR_TEST_COPY_STALL_MS")) {
    settings.copy_stall_limit = std::chrono::milliseconds(std::stoi(stall));
  }
  return tesmar::updater::update_service_main(settings);
}
