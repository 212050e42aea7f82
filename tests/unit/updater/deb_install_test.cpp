// What the updater takes from a Debian package before installing it, and how it asks for the
// installation; the installation itself runs in the end-to-end test of an update between packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "updater/deb_install.h"

namespace tesmar::updater {
namespace {

using ::testing::ElementsAre;

TEST(DebInstall, ThisBuildsDebianArchitectureIsTheOneDpkgNamesIt) {
#if defined(__x86_64__)
  EXPECT_EQ(debian_architecture(), "amd64");
#else
  EXPECT_EQ(debian_architecture(), "arm64");
#endif
}

TEST(DebInstall, TheNameAndArchitectureAreReadFromDpkgDebsFieldLines) {
  const struct {
    const char* output;
    const char* package;
    const char* architecture;
  } cases[] = {
      {"Package: tesmar\nArchitecture: amd64\n", "tesmar", "amd64"},
      {"Architecture:  arm64 \nPackage:tesmar", "tesmar", "arm64"},
      {"Package: tesmar\n", "tesmar", ""},
      {"Version: 0.1.5\nDescription: x\n", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const DebianControl control = parse_control_fields(c.output);
    EXPECT_EQ(control.package, c.package) << c.output;
    EXPECT_EQ(control.architecture, c.architecture) << c.output;
  }
}

TEST(DebInstall, OnlyThisApplicationsPackageForThisArchitectureIsAccepted) {
  const std::string ours(debian_architecture());
  EXPECT_TRUE(check_debian_package({"tesmar", ours}));
  const struct {
    DebianControl control;
    std::string error;
  } cases[] = {
      {{"tesmar-tools", ours},
       "the update package is the Debian package \"tesmar-tools\" for \"" + ours + "\", not \"tesmar\" for \"" + ours +
           "\""},
      {{"tesmar", "all"},
       "the update package is the Debian package \"tesmar\" for \"all\", not \"tesmar\" for \"" + ours + "\""},
      {{"Tesmar", ours},
       "the update package is the Debian package \"Tesmar\" for \"" + ours + "\", not \"tesmar\" for \"" + ours + "\""},
      {{"", ""}, "the update package is the Debian package \"\" for \"\", not \"tesmar\" for \"" + ours + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(check_debian_package(c.control).error(), c.error);
}

TEST(DebInstall, RootInstallsWithAptGetAndAnyoneElseThroughPkexec) {
  EXPECT_THAT(deb_install_command("/tmp/Tesmar-0.1.5-updater-ab/Tesmar-0.1.5-installer.deb", true),
              ElementsAre("/usr/bin/apt-get", "install", "--yes", "-o", "DPkg::Lock::Timeout=120",
                          "/tmp/Tesmar-0.1.5-updater-ab/Tesmar-0.1.5-installer.deb"));
  EXPECT_THAT(deb_install_command("/tmp/u/T.deb", false),
              ElementsAre("/usr/bin/pkexec", "/usr/bin/apt-get", "install", "--yes", "-o", "DPkg::Lock::Timeout=120",
                          "/tmp/u/T.deb"));
}

}  // namespace
}  // namespace tesmar::updater
