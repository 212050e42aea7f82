#include "updater/deb_install.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "updater/install_hold.h"

namespace tesmar::updater {
namespace {

// pkexec's answers when no authorisation was given: refused or unobtainable (127), or the
// user dismissed the dialog (126).
constexpr int kNotAuthorised = 127;
constexpr int kDialogDismissed = 126;

}  // namespace

DebianInstaller debian_installer_beside(const std::filesystem::path& executable, bool as_root) {
  DebianInstaller installer;
  installer.program = executable.parent_path() / kRootInstallerName;
  if (!as_root) installer.elevator = kPkexec;
  return installer;
}

std::vector<std::string> root_install_command(const DebianInstaller& installer, const std::filesystem::path& package,
                                              const std::string& signature, const std::string& version) {
  std::vector<std::string> command{platform::path_to_text(installer.program), platform::path_to_text(package),
                                   signature, version};
  if (installer.elevator) command.insert(command.begin(), platform::path_to_text(*installer.elevator));
  return command;
}

Status install_debian_package(const DebianInstaller& installer, const std::filesystem::path& package,
                              const std::string& signature, const std::string& version) {
  if (Status ours = check_update_package(package, version, installer.package_query); !ours) return ours;
  hold_before_root_install(package);

  // The root side reads the file by its path, and pkexec runs it from another folder.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(package, error);
  if (error) return fail("cannot find the folder of " + platform::path_to_text(package) + ": " + error.message());
  const auto command = root_install_command(installer, absolute, signature, version);
  platform::ProcessCommand install;
  install.program = command.front();
  install.args.assign(command.begin() + 1, command.end());
  auto installed = platform::run_process_output(std::move(install));
  if (!installed) return fail("cannot start " + command.front() + ": " + installed.error());
  const int code = installed->exit_code;
  if (code == 0) return {};
  if (installer.elevator && (code == kNotAuthorised || code == kDialogDismissed)) {
    return fail("no authorisation was given to install the update (" + tool_failure("pkexec", *installed) + ")");
  }
  // The root-side program's own error is its last line.
  std::string said = last_line(installed->stderr_bytes);
  return fail(said.empty() ? tool_failure(command.front(), *installed) : said);
}

}  // namespace tesmar::updater
