#pragma once
// The moment between the application's own check of a downloaded Debian package and the moment it
// opens the file for the update service. Only the releases of the end-to-end update test hold there
// (tests/e2e/deb/update_hold.cpp, linked into them in place of install_hold.cpp), so that the
// test can replace the file in that moment; every other build passes straight through.

#include <filesystem>

namespace tesmar::updater {

void hold_before_update_service(const std::filesystem::path& package);

}  // namespace tesmar::updater
