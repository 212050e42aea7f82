#pragma once
// What an update package is, judged by its first bytes, and how each kind of installer is
// started: the NSIS-style and Windows Installer parameter texts, and this system's own
// executables started with the same parameters as an argument vector.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace tesmar::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet" or "passive".
std::optional<InstallMode> install_mode_from_text(std::string_view text);

enum class PackageForm {
  Zip,                // unpacked; an "exe" or "msi" entry at its top level is the installer
  WindowsExecutable,  // NSIS-style installer, ".exe"
  WindowsInstaller,   // through msiexec, ".msi"
  NativeExecutable,   // ELF, or a script beginning with "#!"
  DebianPackage,      // an "ar" archive whose first member is "debian-binary"
  Unknown,
};

// The bytes a form is told by: the longest test looks at the first member of an "ar" archive.
inline constexpr std::size_t kPackageHeadSize = 8 + 60;

// Decided by the package's first bytes (at least kPackageHeadSize of them when it has them).
PackageForm detect_package_form(std::string_view head);

// Whether this build installs a package of that form: its own executables, and a Debian package
// when it was itself installed from one (`bundle_type` "deb"), so the package replaces it.
bool installable_here(PackageForm form, std::string_view bundle_type);

// The installer file's extension for the form, with its dot ("" for native executables).
std::string_view installer_extension(PackageForm form);

// The top-level entry of an unpacked archive that is its installer: the first whose extension
// is exactly "exe" or "msi", in the order given; nothing when there is none.
struct ArchiveInstaller {
  std::string name;
  PackageForm form = PackageForm::Unknown;
};
std::optional<ArchiveInstaller> choose_archive_installer(const std::vector<std::string>& top_level_names);

// One argument passed back to an NSIS-style installer on its command line.
std::string escape_nsis_argument(std::string_view argument);

// "/P /UPDATE /R /ARGS ..." (passive), joined with single blanks.
std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& passed_back,
                            const std::vector<std::string>& installer_args);

// One argument inside the LAUNCHAPPARGS property of msiexec.
std::string escape_msi_property_argument(std::string_view argument);

struct WindowsLaunch {
  std::string file;
  std::string parameters;
};

// msiexec with "/i", the quoted package, the mode, "/promptrestart", the installer
// arguments, AUTOLAUNCHAPP and LAUNCHAPPARGS. `system_root` is SYSTEMROOT when it is set
// and valid Unicode.
WindowsLaunch msi_launch(InstallMode mode, std::string_view package_path, const std::vector<std::string>& passed_back,
                         const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root);

// The NSIS-style parameters as separate arguments, the passed-back ones unescaped.
std::vector<std::string> native_installer_arguments(InstallMode mode, const std::vector<std::string>& passed_back,
                                                    const std::vector<std::string>& installer_args);

}  // namespace tesmar::updater
