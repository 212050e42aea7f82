#include "updater/install_hold.h"

namespace tesmar::updater {

// Does nothing, so every build that links this file goes straight on to the update service.
void hold_before_update_service(const std::filesystem::path& /*package*/) {}

}  // namespace tesmar::updater
