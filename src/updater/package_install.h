#pragma once
// Installing a verified update package that lies in its update folder.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater/deb_install.h"
#include "updater/installer_forms.h"
#include "updater/update_folder.h"
#include "util/result.h"

namespace tesmar::updater {

struct InstallRequest {
  std::string app_name;
  std::string version;  // the offered version, canonical
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> passed_back;  // our own arguments, without the program path
  std::vector<std::string> installer_args;
  std::function<void()> before_start;  // the shell's clean-up before exit
  std::string bundle_type;             // how this copy was installed ("deb", "unknown", ...)
  std::string signature;               // the feed's, which the root side checks again
  DebianInstaller debian_installer;
};

// Decides the form by the file's first bytes. An executable of this system is renamed
// "{app}-{version}-installer" in its folder, `before_start` runs and it is started with the
// install mode's parameters; success means it runs, and its folder then stays for it. A Debian
// package (when this copy came from one) is checked to be ours, of the offered version and newer
// than the installed one, and handed to the root-side program, which checks its own copy again
// and installs that; then `before_start` runs and, unless the mode leaves it to the user, this
// executable is started again with our arguments. Anything else is refused before anything is
// unpacked or started. On any failure nothing of the update is left on disk.
Status install_package(const InstallRequest& request, DownloadedPackage package);

}  // namespace tesmar::updater
