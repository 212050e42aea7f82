/*
 * Checks the pure helpers that take an update package from its downloaded bytes to an installer
 * launch. They read an install mode from settings text, identify the package form from its leading
 * bytes, decide whether that form may be installed under the running bundle type, and pick the
 * installer entry from an archive listing. They also build the command lines for NSIS, msiexec and
 * native installers, where the install mode picks the flags that come before the arguments passed
 * back to the relaunched application.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/installer_forms.h"

namespace tesmar::updater {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;

// Matching is exact and case-sensitive: "Passive" with a capital letter and the empty text both
// yield nullopt rather than a default mode.
TEST(InstallerForms, InstallModesAreReadByTheirExactNames) {
  EXPECT_EQ(install_mode_from_text("basicUi"), InstallMode::BasicUi);
  EXPECT_EQ(install_mode_from_text("quiet"), InstallMode::Quiet);
  EXPECT_EQ(install_mode_from_text("passive"), InstallMode::Passive);
  EXPECT_EQ(install_mode_from_text("Passive"), std::nullopt);
  EXPECT_EQ(install_mode_from_text(""), std::nullopt);
}

// The cases pin which prefixes are enough. "MZ" alone is a Windows executable but "mz" is not. The
// installer prefix must be there in full, since seven of its eight bytes give Unknown, and a
// script needs both "#!" characters. An "!<arch>\n" archive counts as Debian only when its first
// member header names debian-binary, padded or with a slash, and is complete.
TEST(InstallerForms, ThePackageFormIsDecidedByItsFirstBytes) {
  const struct {
    std::string bytes;
    PackageForm form;
  } cases[] = {
      {"PK\x03\x04rest"s, PackageForm::Zip},
      {"PK\x05\x06"s, PackageForm::Zip},
      {"PK\x07\x08"s, PackageForm::Zip},
      {"PK00PK\x03\x04"s, PackageForm::Zip},
      {"PK\x01\x02"s, PackageForm::Unknown},
      {"PK"s, PackageForm::Unknown},
      {"MZ\x90\x00"s, PackageForm::WindowsExecutable},
      {"MZ"s, PackageForm::WindowsExecutable},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, PackageForm::WindowsInstaller},
      {"\xD0\xCF\x11\xE0\xA1\xB1\x1A"s, PackageForm::Unknown},
      {"\x7F"
       "ELF\x02\x01"s,
       PackageForm::NativeExecutable},
      {"#!/bin/sh\n"s, PackageForm::NativeExecutable},
      {"#/bin/sh"s, PackageForm::Unknown},
      {"!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"s, PackageForm::DebianPackage},
      {"!<arch>\ndebian-binary/  1700000000  0     0     100644  4         `\n"s, PackageForm::DebianPackage},
      {"!<arch>\ncontrol.tar.xz  1700000000  0     0     100644  4         `\n"s, PackageForm::Unknown},
      {"!<arch>\ndebian-binary   "s, PackageForm::Unknown},
      {"mz"s, PackageForm::Unknown},
      {""s, PackageForm::Unknown},
  };
  // Streaming c.bytes names the failing case, since the table has no separate label.
  for (const auto& c : cases) EXPECT_EQ(detect_package_form(c.bytes), c.form) << c.bytes;
}

// A native executable is installable under both bundle types shown, while the Windows forms, Zip
// and Unknown are refused under both. A Debian package is accepted only when the running copy's
// bundle type is exactly "deb".
TEST(InstallerForms, OnlyThisSystemsOwnExecutablesAndForAPackagedCopyItsPackagesAreInstallableHere) {
  for (const char* bundle_type : {"unknown", "deb"}) {
    SCOPED_TRACE(bundle_type);
    EXPECT_TRUE(installable_here(PackageForm::NativeExecutable, bundle_type));
    EXPECT_FALSE(installable_here(PackageForm::WindowsExecutable, bundle_type));
    EXPECT_FALSE(installable_here(PackageForm::WindowsInstaller, bundle_type));
    EXPECT_FALSE(installable_here(PackageForm::Zip, bundle_type));
    EXPECT_FALSE(installable_here(PackageForm::Unknown, bundle_type));
  }
  EXPECT_TRUE(installable_here(PackageForm::DebianPackage, "deb"));
  for (const char* bundle_type : {"unknown", "rpm", "appimage", "nsis"}) {
    EXPECT_FALSE(installable_here(PackageForm::DebianPackage, bundle_type)) << bundle_type;
  }
}

// The first matching name in list order wins, so "b.msi" beats a later "a.exe". The suffix compare
// is case-sensitive, so "SETUP.EXE" and "setup.Msi" are passed over, and a bare ".exe" with no
// stem does not count.
TEST(InstallerForms, AnArchivesInstallerIsItsFirstTopLevelExeOrMsiEntry) {
  const struct {
    std::vector<std::string> names;
    std::optional<std::string> chosen;
    PackageForm form;
  } cases[] = {
      {{"readme.txt", "setup.exe"}, "setup.exe", PackageForm::WindowsExecutable},
      {{"b.msi", "a.exe"}, "b.msi", PackageForm::WindowsInstaller},
      {{"SETUP.EXE", "setup.Msi", "x.msi"}, "x.msi", PackageForm::WindowsInstaller},
      {{"setup.exe.txt", "installer", ".exe"}, std::nullopt, PackageForm::Unknown},
      {{}, std::nullopt, PackageForm::Unknown},
  };
  for (const auto& c : cases) {
    const auto chosen = choose_archive_installer(c.names);
    // Asserting presence first stops the test before the dereferences below could touch an empty
    // optional.
    ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
    if (!chosen) continue;
    EXPECT_EQ(chosen->name, *c.chosen);
    EXPECT_EQ(chosen->form, c.form);
  }
}

// An argument is quoted when it is empty, holds a space or tab, or starts with "/", while "--x=1"
// stays bare. A quote gets a backslash and the backslashes before it are doubled, so a\"b becomes
// a\\\"b. Trailing backslashes are doubled only when the argument gets wrapped in quotes, so they
// cannot swallow the closing quote.
TEST(InstallerForms, NsisArgumentsAreEscapedForTheInstallersCommandLine) {
  const struct {
    const char* argument;
    const char* escaped;
  } cases[] = {
      {"plain", "plain"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"/flag", R"("/flag")"},
      {"--x=1", "--x=1"},
      {R"(say"hi")", R"(say\"hi\")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(a\b)", R"(a\b)"},
      {"视频 文件", "\"视频 文件\""},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_nsis_argument(c.argument), c.escaped) << c.argument;
}

// The mode picks the prefix: /P for Passive, /S for Quiet, and none for BasicUi, which also drops
// /R. Passed-back arguments go through the NSIS escaper, so "my file" is quoted, while installer
// arguments are appended as given: "/D=x" stays bare although the escaper would quote it.
TEST(InstallerForms, NsisParameterTextsFollowTheInstallMode) {
  const std::vector<std::string> none;
  const struct {
    InstallMode mode;
    std::vector<std::string> passed_back;
    std::vector<std::string> installer_args;
    const char* text;
  } cases[] = {
      {InstallMode::Passive, {}, {}, "/P /UPDATE /R /ARGS"},
      {InstallMode::Quiet, {}, {}, "/S /UPDATE /R /ARGS"},
      {InstallMode::BasicUi, {}, {}, "/UPDATE /ARGS"},
      {InstallMode::Passive, {"--minimized", "my file"}, {"/D=x"}, R"(/P /UPDATE /R /ARGS --minimized "my file" /D=x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(nsis_parameters(c.mode, c.passed_back, c.installer_args), c.text);
}

// Unlike the NSIS escaper, a leading "/" alone does not force quoting. Wrapping uses doubled
// quotes and each inner quote becomes four, so say"hi" traces to "" + say + """" + hi + """" + "".
// When the text starts with "-" and has "=", only the value is wrapped; "x=two words" is wrapped
// whole.
TEST(InstallerForms, MsiPropertyArgumentsAreEscapedWithDoubledQuotes) {
  const struct {
    const char* argument;
    const char* escaped;
  } cases[] = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"/flag", "/flag"},
      {"two words", R"(""two words"")"},
      {R"(say"hi")", R"(""say""""hi"""""")"},
      {"--name=two words", R"(--name=""two words"")"},
      {"-x=a\"b", R"(-x=""a""""b"")"},
      {"-flag with space", R"(""-flag with space"")"},
      {"x=two words", R"(""x=two words"")"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_property_argument(c.argument), c.escaped) << c.argument;
}

// msiexec.exe is taken from System32 under the given system root, or named bare when there is
// none. The parameters run: /i with the quoted path, the mode flag, /promptrestart, the installer
// arguments verbatim, then LAUNCHAPPARGS. That value holds each passed-back argument MSI-escaped,
// joined by spaces and wrapped in one quote pair, so one empty argument gives six quotes.
TEST(InstallerForms, MsiexecIsStartedFromTheSystemFolderWithTheModeAndTheArgumentsPassedBack) {
  const struct {
    InstallMode mode;
    std::vector<std::string> passed_back;
    std::vector<std::string> installer_args;
    std::optional<std::string> system_root;
    const char* file;
    const char* parameters;
  } cases[] = {
      {InstallMode::Passive,
       {},
       {},
       R"(C:\Windows)",
       R"(C:\Windows\System32\msiexec.exe)",
       R"(/i "C:\Temp\Tesmar-0.2.0-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::Quiet,
       {"a", "b c"},
       {"/L*v log.txt"},
       std::nullopt,
       "msiexec.exe",
       R"(/i "C:\Temp\Tesmar-0.2.0-installer.msi" /quiet /promptrestart /L*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="a ""b c""")"},
      {InstallMode::BasicUi,
       {""},
       {},
       std::nullopt,
       "msiexec.exe",
       R"(/i "C:\Temp\Tesmar-0.2.0-installer.msi" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""""")"},
  };
  for (const auto& c : cases) {
    const WindowsLaunch launch =
        msi_launch(c.mode, R"(C:\Temp\Tesmar-0.2.0-installer.msi)", c.passed_back, c.installer_args, c.system_root);
    EXPECT_EQ(launch.file, c.file);
    EXPECT_EQ(launch.parameters, c.parameters);
  }
}

// The tokens match nsis_parameters for the same mode but stay separate elements with no quoting,
// and an empty passed-back argument is kept as an empty element.
TEST(InstallerForms, ANativeInstallerGetsTheSameParametersAsSeparateUnescapedArguments) {
  EXPECT_THAT(native_installer_arguments(InstallMode::Passive, {}, {}), ElementsAre("/P", "/UPDATE", "/R", "/ARGS"));
  EXPECT_THAT(native_installer_arguments(InstallMode::BasicUi, {"my file", "say\"hi\""}, {"--x"}),
              ElementsAre("/UPDATE", "/ARGS", "my file", "say\"hi\"", "--x"));
  EXPECT_THAT(native_installer_arguments(InstallMode::Quiet, {""}, {}),
              ElementsAre("/S", "/UPDATE", "/R", "/ARGS", ""));
}

}  // namespace
}  // namespace tesmar::updater
