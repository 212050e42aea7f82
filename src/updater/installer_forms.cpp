/*
 * Classifies a package by its first bytes and builds the command that starts each kind of
 * installer. detect_package_form feeds installable_here and installer_extension.
 * nsis_leading_parameters is shared by nsis_parameters, which escapes and joins into one text, and
 * native_installer_arguments, which keeps a separate vector, so both begin with the same switches.
 * msi_launch builds the msiexec command line, placing the passed-back arguments inside
 * LAUNCHAPPARGS after escaping each with escape_msi_property_argument.
 */
#include "updater/installer_forms.h"

#include <array>

#include "util/text.h"

namespace tesmar::updater {
namespace {

// Puts a single blank between parts; an empty vector gives "".
std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

// Mode switch, "/UPDATE", "/R" (not when the user drives the installer), "/ARGS".
std::vector<std::string> nsis_leading_parameters(InstallMode mode) {
  // For example, Passive gives "/P /UPDATE /R /ARGS", Quiet gives "/S /UPDATE /R /ARGS", and
  // BasicUi gives "/UPDATE /ARGS".
  std::vector<std::string> parameters;
  if (mode == InstallMode::Passive) parameters.emplace_back("/P");
  if (mode == InstallMode::Quiet) parameters.emplace_back("/S");
  parameters.emplace_back("/UPDATE");
  if (mode != InstallMode::BasicUi) parameters.emplace_back("/R");
  parameters.emplace_back("/ARGS");
  return parameters;
}

}  // namespace

// The match is exact and case-sensitive; any other text, including "", gives nullopt.
std::optional<InstallMode> install_mode_from_text(std::string_view text) {
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  return std::nullopt;
}

PackageForm detect_package_form(std::string_view bytes) {
  using namespace std::string_view_literals;
  // The archive's magic, then the first member's header, whose name field is "debian-binary"
  // padded with blanks (GNU ar may end the name with "/").
  if (bytes.starts_with("!<arch>\n"sv) && bytes.size() >= kPackageHeadSize) {
    const std::string_view name = bytes.substr(8, 16);
    if (name == "debian-binary   "sv || name == "debian-binary/  "sv) return PackageForm::DebianPackage;
  }
  // The tests run in order and the first prefix that matches decides the form.
  if (bytes.starts_with("PK\x03\x04"sv) || bytes.starts_with("PK\x05\x06"sv) || bytes.starts_with("PK\x07\x08"sv) ||
      bytes.starts_with("PK00PK\x03\x04"sv)) {
    return PackageForm::Zip;
  }
  if (bytes.starts_with("MZ"sv)) return PackageForm::WindowsExecutable;
  if (bytes.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageForm::WindowsInstaller;
  if (bytes.starts_with("\x7F\x45\x4C\x46"sv) || bytes.starts_with("#!"sv)) return PackageForm::NativeExecutable;
  return PackageForm::Unknown;
}

// Only a Debian package in a "deb" bundle and a native executable pass; the Windows forms, Zip and
// Unknown are refused in this build.
bool installable_here(PackageForm form, std::string_view bundle_type) {
  // This build starts installers through a Linux process; a Windows build starts exe and msi.
  if (form == PackageForm::DebianPackage) return bundle_type == "deb";
  return form == PackageForm::NativeExecutable;
}

std::string_view installer_extension(PackageForm form) {
  switch (form) {
    case PackageForm::WindowsExecutable:
      return ".exe";
    case PackageForm::WindowsInstaller:
      return ".msi";
    case PackageForm::DebianPackage:
      return ".deb";
    case PackageForm::Zip:
    case PackageForm::NativeExecutable:
    case PackageForm::Unknown:
      break;
  }
  // Zip, native executables and Unknown have no extension.
  return "";
}

std::optional<ArchiveInstaller> choose_archive_installer(const std::vector<std::string>& top_level_names) {
  for (const auto& name : top_level_names) {
    // `size() > 4` refuses a bare ".exe" or ".msi" with no stem. ends_with is case-sensitive, so
    // "SETUP.EXE" is not chosen.
    if (name.ends_with(".exe") && name.size() > 4) return ArchiveInstaller{name, PackageForm::WindowsExecutable};
    if (name.ends_with(".msi") && name.size() > 4) return ArchiveInstaller{name, PackageForm::WindowsInstaller};
  }
  return std::nullopt;
}

std::string escape_nsis_argument(std::string_view argument) {
  // Unlike plain command-line quoting, "/" also quotes, so the installer never reads the
  // argument as one of its own switches.
  const bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  // Counts the backslashes just before the current character. They are doubled only when a quote
  // follows, so that each stays literal.
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes before a quote are doubled, plus one more to escape the quote itself. For
      // example, a\"b becomes a\\\"b.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Trailing backslashes are doubled so they do not escape the closing quote. For example, "a
    // b\" becomes "a b\\" with the quotes.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& passed_back,
                            const std::vector<std::string>& installer_args) {
  std::vector<std::string> parameters = nsis_leading_parameters(mode);
  for (const auto& argument : passed_back) parameters.push_back(escape_nsis_argument(argument));
  parameters.insert(parameters.end(), installer_args.begin(), installer_args.end());
  // Only the passed-back arguments are escaped; installer_args go in verbatim.
  return join(parameters);
}

std::string escape_msi_property_argument(std::string_view argument) {
  // An empty argument becomes four quote characters, so it still counts as one argument inside the
  // property.
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped(argument);
  // Quotes are expanded first, so `equals` is found in the expanded text.
  text::replace_all(escaped, "\"", "\"\"\"\"");
  const std::size_t equals = escaped.find('=');
  // A "-name=value" argument gets the doubled quotes around its value only. For example, `-k=a b`
  // becomes `-k=""a b""`, while `a b` becomes `""a b""`.
  if (escaped.starts_with('-') && equals != std::string::npos) {
    return escaped.substr(0, equals) + "=\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

WindowsLaunch msi_launch(InstallMode mode, std::string_view package_path, const std::vector<std::string>& passed_back,
                         const std::vector<std::string>& installer_args,
                         const std::optional<std::string>& system_root) {
  static constexpr std::array<std::string_view, 3> kModeSwitch{"/qb+", "/quiet", "/passive"};
  std::vector<std::string> parameters{"/i", "\"" + std::string(package_path) + "\"",
                                      std::string(kModeSwitch[static_cast<std::size_t>(mode)]), "/promptrestart"};
  parameters.insert(parameters.end(), installer_args.begin(), installer_args.end());
  parameters.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  escaped.reserve(passed_back.size());
  for (const auto& argument : passed_back) escaped.push_back(escape_msi_property_argument(argument));
  // All passed-back arguments share one quoted property value, which is why their own quotes are
  // doubled.
  parameters.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  // With a system root, this gives "<root>\System32\msiexec.exe"; without one, a bare name.
  const std::string file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  return WindowsLaunch{file, join(parameters)};
}

std::vector<std::string> native_installer_arguments(InstallMode mode, const std::vector<std::string>& passed_back,
                                                    const std::vector<std::string>& installer_args) {
  std::vector<std::string> arguments = nsis_leading_parameters(mode);
  // The arguments are not escaped, because each stays a separate entry in the argument vector.
  arguments.insert(arguments.end(), passed_back.begin(), passed_back.end());
  arguments.insert(arguments.end(), installer_args.begin(), installer_args.end());
  return arguments;
}

}  // namespace tesmar::updater
