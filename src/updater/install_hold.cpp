#include "updater/install_hold.h"

namespace tesmar::updater {

void hold_before_root_install(const std::filesystem::path& /*package*/) {}

}  // namespace tesmar::updater
