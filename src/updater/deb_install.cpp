/*
 * Vets a downloaded Debian package, then reopens it without following links and hands the open
 * file, with its signature and version, to the update service.
 */
#include "updater/deb_install.h"

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_file.h"
#include "platform/update_service.h"
#include "updater/install_hold.h"

namespace tesmar::updater {

Status install_debian_package(const DebianInstaller& installer, const std::filesystem::path& package,
                              const std::string& signature, const std::string& version) {
  if (Status ours = check_update_package(package, version, installer.package_query); !ours) return ours;
  hold_before_update_service(package);
  // The file is opened after the checks without following a link and refused unless regular, so
  // only a plain file at that path is handed on.
  auto opened = platform::ReadOnlyFile::open_without_following(package);
  if (!opened) {
    return fail("cannot open " + platform::path_to_text(package) + ": " + platform::os_error_text(opened.error()));
  }
  if (opened->found != platform::FoundFile::Regular) {
    return fail(platform::path_to_text(package) + " is no longer the downloaded file");
  }
  return platform::install_through_update_service(*opened->file, signature, version);
}

}  // namespace tesmar::updater
