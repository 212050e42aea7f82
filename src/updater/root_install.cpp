#include "updater/root_install.h"

#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/held_folder.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/update_service.h"
#include "updater/deb_package.h"
#include "updater/minisign.h"
#include "updater/package_size.h"
#include "updater/update_folder.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "update-";
// Only root writes there; others may pass through to the copy once it is checked, as apt's
// download step does, but not list what is there.
constexpr std::uint32_t kFolderBaseMode = 0711;
// apt-get only takes a file for a package when its name ends in ".deb".
constexpr const char* kCopyName = "update.deb";
// A root login's.
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::uint32_t kRootShellMask = 022;

// "30 s", or "1500 ms" for what is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string cannot_write(const fs::path& copy, int error) {
  return "cannot write " + platform::path_to_text(copy) + ": " + platform::os_error_text(error);
}

Status install_with_package_tool(const RootInstallSettings& settings, const fs::path& package, std::vector<int> held) {
  const auto command = package_install_command(settings.package_tool, package);
  platform::ProcessCommand install;
  install.program = settings.package_tool;
  install.args.assign(command.begin() + 1, command.end());
  // What the package tool and the maintainer scripts it runs get is a root shell's, not this
  // program's mask, nor anything of the caller's environment or folder.
  install.clean_env = true;
  install.extra_env = {{"PATH", kRootPath}, {"DEBIAN_FRONTEND", "noninteractive"}};
  install.extra_env.insert(install.extra_env.end(), settings.package_tool_env.begin(), settings.package_tool_env.end());
  install.file_mode_mask = kRootShellMask;
  const auto root_folder = platform::OpenFolder::open("/");
  if (!root_folder) return fail("cannot open /: " + platform::os_error_text(root_folder.error().value()));
  install.working_folder = root_folder->descriptor();
  // Once begun it runs to its end, whatever becomes of this service: a package half-installed is
  // worse than any wait. Meanwhile it holds the copy's folder, which no later request removes, and
  // the installation lock, beside which none installs. apt-get keeps both to itself while dpkg
  // runs for it.
  install.passed_descriptors = std::move(held);
  auto installed = platform::run_process_output(std::move(install));
  if (!installed) return fail("cannot start the package tool: " + installed.error());
  if (installed->exit_code != 0) return fail(tool_failure("the package tool (" + command.front() + ")", *installed));
  return {};
}

class RootInstall final : public platform::UpdateServiceWork {
 public:
  explicit RootInstall(const RootInstallSettings& settings) : settings_(settings) {}

  Result<platform::PackageCopy> make_copy_place() override {
    if (Status unshared = platform::make_unshared_folder(settings_.folder_base, kFolderBaseMode); !unshared) {
      return fail(unshared.error());
    }
    // Requests whose service was ended on the way left their folders; one at work holds its own,
    // and so does a package tool that runs on.
    platform::remove_unheld_folders(settings_.folder_base, kFolderPrefix);
    auto folder = create_held_folder(settings_.folder_base, kFolderPrefix);
    if (!folder) return fail(folder.error());
    auto file = folder->create_file(kCopyName);
    if (!file) return fail(cannot_write(folder->path() / kCopyName, file.error().value()));
    return platform::PackageCopy{std::move(*folder), kCopyName, std::move(*file)};
  }

  std::string copy_failure(const platform::CopyOutcome& outcome, const platform::PackageCopy& copy) const override {
    switch (outcome.step) {
      case platform::CopyStep::Look:
        return "cannot look at the downloaded package: " + platform::os_error_text(outcome.error);
      case platform::CopyStep::NotRegular:
        return "the downloaded package is not a regular file";
      case platform::CopyStep::Empty:
        return "the downloaded package is empty";
      case platform::CopyStep::TooLarge:
        return "the downloaded package is larger than the " + size_text(kMaxPackageBytes) + " allowed";
      case platform::CopyStep::Read:
        return "cannot read the downloaded package: " + platform::os_error_text(outcome.error);
      case platform::CopyStep::Write:
        return cannot_write(copy.path(), outcome.error);
      case platform::CopyStep::Stalled:
        return "reading the downloaded package made no progress for " + duration_text(settings_.copy_stall_limit);
      case platform::CopyStep::Done:
      case platform::CopyStep::Ended:
        break;
    }
    return "the copy of the downloaded package ended before it was made";
  }

  Status install(platform::PackageCopy& copy, const std::string& signature, const std::string& version,
                 const std::stop_token& stop) override {
    const fs::path package = copy.path();
    if (settings_.after_copy) settings_.after_copy(package);
    if (Status verified = verify_minisign_file(settings_.public_key, signature, package); !verified) return verified;
    if (Status ours = check_update_package(package, version, settings_.package_query); !ours) return ours;
    // apt's unprivileged download step reads the package too.
    if (const std::error_code error = copy.folder.let_everyone_read(copy.file_name)) {
      return fail("cannot let the package tool read " + platform::path_to_text(package) + ": " +
                  platform::os_error_text(error.value()));
    }
    // The lock is the folder of the copies: held by the installation that runs, also by one whose
    // service was ended.
    auto lock = platform::FolderLock::take(settings_.folder_base, kPackageLockWait, stop);
    if (!lock) {
      return fail("cannot lock " + platform::path_to_text(settings_.folder_base) + ": " +
                  platform::os_error_text(lock.error().value()));
    }
    if (stop.stop_requested()) return fail("the request was dropped before its installation began");
    if (!*lock) {
      return fail("another installation of an update still runs after " +
                  duration_text(std::chrono::milliseconds(kPackageLockWait)));
    }
    return install_with_package_tool(settings_, package, {copy.folder.descriptor(), (*lock)->descriptor()});
  }

 private:
  const RootInstallSettings& settings_;
};

}  // namespace

std::vector<std::string> package_install_command(const fs::path& package_tool, const fs::path& package) {
  // Another package tool at work (an automatic upgrade) holds the lock for a while: wait for it.
  return {platform::path_to_text(package_tool),
          "install",
          "--yes",
          "-o",
          "DPkg::Lock::Timeout=" + std::to_string(kPackageLockWait.count()),
          platform::path_to_text(package)};
}

int update_service_main(const RootInstallSettings& settings) {
  RootInstall work(settings);
  return platform::serve_update_requests(
      {kInstallUpdateAction, settings.idle_time, settings.copy_stall_limit, kMaxPackageBytes}, work);
}

}  // namespace tesmar::updater
