#pragma once
// The updater facility: asks the update feed for a newer version, downloads its package,
// checks its minisign signature against the built-in key and starts its installer.
// Nothing is kept between calls; every operation blocks its (async-runtime) thread.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "updater/deb_install.h"
#include "updater/http_get.h"
#include "updater/installer_forms.h"
#include "updater/semver.h"
#include "updater/update_folder.h"
#include "updater/update_target.h"
#include "updater/url.h"
#include "util/result.h"

namespace tesmar::updater {

// Preset from the updater settings and the application; adjusted, then built.
struct UpdaterBuilder {
  std::string app_name;
  std::string current_version;
  std::vector<std::string> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> passed_back;  // our own arguments, without the program path
  std::function<void()> before_install;  // the shell's clean-up before exit
  std::function<void()> end_process;     // ends the process with exit code 0
  UpdateTarget target;
  NetworkLimits limits;
  DebianInstaller debian_installer;
  // Why the settings could not be read; reported when the updater is built.
  std::optional<std::string> settings_error;
};

struct Updater {
  std::string app_name;
  SemVer current_version;
  std::vector<Url> endpoints;
  std::string pubkey;
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> passed_back;
  std::function<void()> before_install;
  std::function<void()> end_process;
  UpdateTarget target;
  NetworkLimits limits;
  DebianInstaller debian_installer;
};

struct UpdateOffer {
  SemVer version;
  std::string version_text;  // canonical, without leading "v"s
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The application's package version as text, "0.1.4".
std::string current_version_text(const shell::AppContext& context);

UpdaterBuilder updater_builder(const shell::AppHandle& app);

// Replaces the endpoint list; refuses any endpoint that is not https.
Status set_update_endpoints(UpdaterBuilder& builder, const std::vector<Url>& endpoints);

Result<Updater> build_updater(UpdaterBuilder builder);

// Nothing when the feed offers no newer version.
Result<std::optional<UpdateOffer>> check_update_feed(const Updater& updater);

// The package, written as it arrives into a new update folder "{app}-{version}-updater-XXXXXXXX"
// of the temporary folder, at most `limits.max_package_bytes` of it; on any failure the folder
// is gone again.
Result<DownloadedPackage> download_update_package(const Updater& updater, const UpdateOffer& offer);

// Checks the downloaded file against the offer's signature and the built-in key.
Status verify_update_signature(const Updater& updater, const UpdateOffer& offer, const DownloadedPackage& package);

// Installs the verified package, then ends the process; returns only when that failed.
Status install_update_package(const Updater& updater, const UpdateOffer& offer, DownloadedPackage package);

}  // namespace tesmar::updater
