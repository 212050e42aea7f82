/*
 * Installs a downloaded update package. install_package reads at most kPackageHeadSize bytes,
 * classifies them and refuses forms this build cannot install. It sends Debian packages to
 * install_system_package and native executables to start_installer. Both routes first rename the
 * download inside its folder to "<app>-<version>-installer<ext>" and set its permissions. The
 * DownloadedPackage is moved in; start_installer calls keep() on the folder only after the
 * detached installer has started.
 */
#include "updater/package_install.h"

#include <array>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/read_file.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

Result<std::string> read_head(const fs::path& file) {
  auto opened = platform::ReadOnlyFile::open(file);
  if (!opened) return fail("cannot read " + platform::path_to_text(file));
  std::array<std::byte, kPackageHeadSize> buffer{};
  std::string head;
  // A read may return fewer bytes than asked, so the loop continues. A shorter file simply yields
  // a shorter head for detect_package_form to judge.
  while (head.size() < kPackageHeadSize) {
    // Asking only for what remains keeps the head at most kPackageHeadSize bytes long.
    auto got = opened->read(std::span(buffer).first(kPackageHeadSize - head.size()));
    if (!got) return fail("cannot read " + platform::path_to_text(file));
    if (*got == 0) break;
    head.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return head;
}

std::string not_installable(PackageForm form) {
  switch (form) {
    case PackageForm::WindowsInstaller:
      return "a Windows Installer package is not installable on this system";
    case PackageForm::WindowsExecutable:
      return "a Windows executable is not installable on this system";
    case PackageForm::Zip:
      return "a ZIP archive is not installable on this system";
    case PackageForm::DebianPackage:
      return "a Debian package only updates a copy installed from one; this copy was not";
    case PackageForm::NativeExecutable:
    case PackageForm::Unknown:
      break;
  }
  return "the update package is of an unknown form";
}

Result<fs::path> rename_as_installer(const DownloadedPackage& package, const InstallRequest& request,
                                     PackageForm form) {
  // For example, app "tesmar", version "1.2.0" and a Debian package give
  // "tesmar-1.2.0-installer.deb"; a native executable gets no extension.
  const fs::path installer = package.folder.path() / (request.app_name + "-" + request.version + "-installer" +
                                                      std::string(installer_extension(form)));
  std::error_code error;
  fs::rename(package.file, installer, error);
  if (error) return fail("cannot name the installer " + platform::path_to_text(installer) + ": " + error.message());
  // The permissions are replaced, not added to: owner read, write and execute for native
  // executables, and owner read and write for everything else.
  fs::permissions(
      installer,
      form == PackageForm::NativeExecutable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
      error);
  if (error) return fail("cannot make " + platform::path_to_text(installer) + " executable: " + error.message());
  return installer;
}

Status start_installer(const InstallRequest& request, DownloadedPackage package) {
  auto installer = rename_as_installer(package, request, PackageForm::NativeExecutable);
  if (!installer) return fail(installer.error());
  // before_start runs after the rename and just before the launch, so it is skipped whenever
  // either of those fails.
  if (request.before_start) request.before_start();
  const auto arguments = native_installer_arguments(request.mode, request.passed_back, request.installer_args);
  if (Status started = platform::start_detached(*installer, arguments); !started) {
    return fail("failed to start the installer: " + started.error());
  }
  package.folder.keep();
  return {};
}

Status install_system_package(const InstallRequest& request, DownloadedPackage package) {
  // Asked before the package replaces the file; the new one takes its place.
  auto own_executable = platform::current_exe_path();
  if (!own_executable) return fail("cannot find the running executable: " + own_executable.error());
  auto installer = rename_as_installer(package, request, PackageForm::DebianPackage);
  if (!installer) return fail(installer.error());
  // The renamed package goes to the Debian installer together with the signature and the offered
  // version, which it checks itself.
  if (Status installed =
          install_debian_package(request.debian_installer, *installer, request.signature, request.version);
      !installed) {
    return installed;
  }
  if (request.before_start) request.before_start();
  // The "/R" of the installers: started again unless the user drives the installation.
  if (request.mode == InstallMode::BasicUi) return {};
  // The new version starts with the same passed-back arguments, from the path read before the
  // package replaced the file.
  if (Status started = platform::start_detached(*own_executable, request.passed_back); !started) {
    return fail("the update was installed but the new version failed to start: " + started.error());
  }
  return {};
}

}  // namespace

Status install_package(const InstallRequest& request, DownloadedPackage package) {
  auto head = read_head(package.file);
  if (!head) return fail(head.error());
  const PackageForm form = detect_package_form(*head);
  // `bundle_type` decides whether a Debian package counts as installable, so a copy not installed
  // from one is refused here.
  if (!installable_here(form, request.bundle_type)) return fail(not_installable(form));
  if (form == PackageForm::DebianPackage) return install_system_package(request, std::move(package));
  return start_installer(request, std::move(package));
}

}  // namespace tesmar::updater
