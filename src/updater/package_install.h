#pragma once
// Putting a verified update package on disk and starting its installer.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/installer_forms.h"
#include "util/result.h"

namespace tesmar::updater {

struct InstallRequest {
  std::string app_name;
  std::string version;  // the offered version, canonical
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> passed_back;  // our own arguments, without the program path
  std::vector<std::string> installer_args;
  std::function<void()> before_start;  // the shell's clean-up before exit
};

// Decides the form by content, writes the installer into a new folder
// "{app}-{version}-updater-XXXXXX" of the system's temporary folder as
// "{app}-{version}-installer" (or unpacks an archive there), runs `before_start` and starts
// the installer. Success means it runs; its files then stay for it. On any failure nothing
// of it is left on disk.
Status install_package(const InstallRequest& request, std::string_view package);

}  // namespace tesmar::updater
