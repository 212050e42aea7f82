// The root-side installer as the updater's tests run it: the key and the folder of its copy from
// the environment (TESMAR_TEST_UPDATE_KEY, TESMAR_TEST_COPY_FOLDER), the stand-in package tool in
// place of apt-get and dpkg-query, which gets the stand-in's own variables (TESMAR_STAND_IN_*)
// beside its clean environment. With TESMAR_TEST_ROOT_HOLD it holds once its copy is made
// (support/hold_point.h), with the copy's path.
#include <cstdlib>
#include <string_view>

#include "support/hold_point.h"
#include "updater/root_install.h"

extern char** environ;

int main(int argc, char** argv) {
  const char* key = std::getenv("TESMAR_TEST_UPDATE_KEY");
  const char* folder = std::getenv("TESMAR_TEST_COPY_FOLDER");
  if (key == nullptr || folder == nullptr) return 2;
  tesmar::updater::RootInstallSettings settings{key, folder, TESMAR_STAND_IN_PACKAGE_TOOL,
                                                TESMAR_STAND_IN_PACKAGE_TOOL};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (text.starts_with("TESMAR_STAND_IN_") && equals != std::string_view::npos) {
      settings.package_tool_env.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
  }
  settings.after_copy = [](const std::filesystem::path& copy) {
    tesmar::testing::hold_if_asked("TESMAR_TEST_ROOT_HOLD", copy.string());
  };
  return tesmar::updater::install_update_main(argc, argv, settings);
}
