// What the updater takes from a Debian package before installing it, and how the update service has
// it installed; the installation itself runs in the end-to-end test of an update between packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/deb_package.h"
#include "updater/root_install.h"

namespace tesmar::updater {
namespace {

using ::testing::ElementsAre;

// Only two build targets are expected: x86_64 must report amd64, and any other target must report
// arm64.
TEST(DebInstall, ThisBuildsDebianArchitectureIsTheOneDpkgNamesIt) {
#if defined(__x86_64__)
  EXPECT_EQ(debian_architecture(), "amd64");
#else
  EXPECT_EQ(debian_architecture(), "arm64");
#endif
}

// The parser accepts fields in any order, with or without a space after the colon and without a
// final newline. It trims spaces around values, ignores unknown fields and leaves missing ones
// empty. It turns the invalid byte 0xFF into the UTF-8 replacement character EF BF BD.
TEST(DebInstall, TheNameArchitectureAndVersionAreReadFromDpkgDebsFieldLines) {
  const struct {
    const char* output;
    const char* package;
    const char* architecture;
    const char* version;
  } cases[] = {
      {"Package: tesmar\nArchitecture: amd64\nVersion: 0.1.5\n", "tesmar", "amd64", "0.1.5"},
      {"Architecture:  arm64 \nVersion:0.2.0-beta.1 \nPackage:tesmar", "tesmar", "arm64", "0.2.0-beta.1"},
      {"Package: tesmar\n", "tesmar", "", ""},
      {"Version: 0.1.5\nDescription: x\n", "", "", "0.1.5"},
      {"Version: 0.1.\xff\n", "", "", "0.1.\xEF\xBF\xBD"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const DebianControl control = parse_control_fields(c.output);
    EXPECT_EQ(control.package, c.package) << c.output;
    EXPECT_EQ(control.architecture, c.architecture) << c.output;
    EXPECT_EQ(control.version, c.version) << c.output;
  }
}

// Name and architecture must match exactly. Another name, the architecture "all", a different
// letter case or empty fields are each refused with an error naming what was found and what was
// wanted.
TEST(DebInstall, OnlyThisApplicationsPackageForThisArchitectureIsAccepted) {
  const std::string ours(debian_architecture());
  EXPECT_TRUE(check_debian_package({"tesmar", ours, "0.1.5"}));
  const struct {
    DebianControl control;
    std::string error;
  } cases[] = {
      {{"tesmar-tools", ours, "0.1.5"},
       "the update package is the Debian package \"tesmar-tools\" for \"" + ours + "\", not \"tesmar\" for \"" + ours +
           "\""},
      {{"tesmar", "all", "0.1.5"},
       "the update package is the Debian package \"tesmar\" for \"all\", not \"tesmar\" for \"" + ours + "\""},
      {{"Tesmar", ours, "0.1.5"},
       "the update package is the Debian package \"Tesmar\" for \"" + ours + "\", not \"tesmar\" for \"" + ours + "\""},
      {{"", "", ""}, "the update package is the Debian package \"\" for \"\", not \"tesmar\" for \"" + ours + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_debian_package(c.control).error(), c.error);
}

// The argument list is exact: apt-get installs the given file without prompting.
// DPkg::Lock::Timeout=120 makes it wait up to 120 seconds for a lock held by another package tool
// instead of failing at once.
TEST(DebInstall, TheRootSideInstallsItsCopyWithAptGetWaitingForAnotherPackageToolsLock) {
  EXPECT_THAT(package_install_command(kAptGet, "/var/cache/tesmar/update-ab/update.deb"),
              ElementsAre("/usr/bin/apt-get", "install", "--yes", "-o", "DPkg::Lock::Timeout=120",
                          "/var/cache/tesmar/update-ab/update.deb"));
}

}  // namespace
}  // namespace tesmar::updater
