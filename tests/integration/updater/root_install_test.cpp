// The root side of a Debian update: what it refuses of the file it is given, and that it installs
// its own checked copy. The package tool is the stand-in of the tests, so nothing is installed.
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "update_fixtures.h"
#include "updater/deb_package.h"
#include "updater/package_size.h"
#include "updater/root_install.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::MinisignKey;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

class RootInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(key_.error(), ""); }

  // A package file in the user's folder, signed unless told otherwise.
  fs::path put(const std::string& name, std::string_view bytes) const {
    const fs::path file = user_.path() / name;
    testing::write_text_file(file, bytes);
    return file;
  }

  std::string package(const std::string& name, const std::string& version, const std::string& architecture) const {
    return testing::debian_package(name, version, architecture, user_.path() / "postinst-ran");
  }

  Status install(const fs::path& file, const std::string& signature, const std::string& version) const {
    return install_update_as_root({file, signature, version}, settings_);
  }

  std::string recorded() const { return testing::read_text_file(record_); }

  MinisignKey key_;
  TempDir user_;
  TempDir copies_;
  TempDir records_;
  fs::path record_ = records_.path() / "installed";
  ScopedEnv record_env_{"TESMAR_STAND_IN_RECORD", record_.string()};
  ScopedEnv installed_env_{"TESMAR_STAND_IN_INSTALLED", "0.1.4"};
  RootInstallSettings settings_{key_.public_key_base64(), copies_.path(), TESMAR_STAND_IN_PACKAGE_TOOL,
                                TESMAR_STAND_IN_PACKAGE_TOOL};
};

TEST_F(RootInstallTest, OnlyASignedPackageOfThisApplicationNewerThanTheInstalledOneIsInstalledFromRootsOwnCopy) {
  const std::string ours(debian_architecture());
  const std::string other_architecture = ours == "amd64" ? "arm64" : "amd64";
  const std::string good = package("tesmar", "0.1.5", ours);
  ASSERT_TRUE(good.starts_with("!<arch>\n")) << good;
  const std::string signature = key_.sign(good);
  const std::string other_name = package("tesmar-other", "0.1.5", ours);
  const std::string other_build = package("tesmar", "0.1.5", other_architecture);
  MinisignKey other_key;
  ASSERT_EQ(other_key.error(), "");

  struct Case {
    const char* name;
    std::function<fs::path()> file;  // what stands where the package is expected
    std::string signature;
    std::string offered = "0.1.5";
    std::optional<std::string> installed = "0.1.4";
    std::string error;  // a regular expression
  };
  const std::string at = user_.path().string() + "/";
  const Case cases[] = {
      {"a link in place of the file",
       [&] {
         const fs::path target = put("real.deb", good);
         fs::create_symlink(target, user_.path() / "link.deb");
         return user_.path() / "link.deb";
       },
       signature, "0.1.5", "0.1.4", "the downloaded package " + at + "link\\.deb is a link, not the file itself"},
      {"a folder",
       [&] {
         fs::create_directory(user_.path() / "folder.deb");
         return user_.path() / "folder.deb";
       },
       signature, "0.1.5", "0.1.4", "the downloaded package " + at + "folder\\.deb is not a regular file"},
      {"a pipe that nobody writes",
       [&] {
         mkfifo((user_.path() / "pipe.deb").c_str(), 0600);
         return user_.path() / "pipe.deb";
       },
       signature, "0.1.5", "0.1.4", "the downloaded package " + at + "pipe\\.deb is not a regular file"},
      {"missing", [&] { return user_.path() / "gone.deb"; }, signature, "0.1.5", "0.1.4",
       "cannot open the downloaded package " + at + "gone\\.deb: No such file or directory \\(os error 2\\)"},
      {"over the size limit",
       [&] {
         const fs::path file = put("large.deb", good);
         fs::resize_file(file, kMaxPackageBytes + 1);
         return file;
       },
       signature, "0.1.5", "0.1.4", "the downloaded package " + at + "large\\.deb is larger than the 256 MiB allowed"},
      {"a signature over other bytes", [&] { return put("update.deb", good); }, key_.sign(good + "x"), "0.1.5", "0.1.4",
       "the signature does not match the package"},
      {"signed with another key", [&] { return put("update.deb", good); }, other_key.sign(good), "0.1.5", "0.1.4",
       "the package was signed with a different key than the one built into the application"},
      {"a signed file that is no Debian package", [&] { return put("update.deb", "just text"); },
       key_.sign("just text"), "0.1.5", "0.1.4", "dpkg-deb ended with exit code 2: .*"},
      {"another package name", [&] { return put("other.deb", other_name); }, key_.sign(other_name), "0.1.5", "0.1.4",
       "the update package is the Debian package \"tesmar-other\" for \"" + ours + "\", not \"tesmar\" for \"" + ours +
           "\""},
      {"another architecture", [&] { return put("other.deb", other_build); }, key_.sign(other_build), "0.1.5", "0.1.4",
       "the update package is the Debian package \"tesmar\" for \"" + other_architecture + "\", not \"tesmar\" for \"" +
           ours + "\""},
      {"an older package offered as a newer version", [&] { return put("update.deb", good); }, signature, "0.1.6",
       "0.1.4", "the update package is version 0\\.1\\.5, not the offered 0\\.1\\.6"},
      {"the installed version again", [&] { return put("update.deb", good); }, signature, "0.1.5", "0.1.5",
       "the update package's version 0\\.1\\.5 is not newer than the installed 0\\.1\\.5"},
      {"older than the installed version", [&] { return put("update.deb", good); }, signature, "0.1.5", "0.2.0",
       "the update package's version 0\\.1\\.5 is not newer than the installed 0\\.2\\.0"},
      {"nothing installed to update", [&] { return put("update.deb", good); }, signature, "0.1.5", std::nullopt,
       "the Debian package \"tesmar\" is not installed on this system, so it has nothing to update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.file();
    ScopedEnv installed("TESMAR_STAND_IN_INSTALLED", c.installed);
    const Status installed_update = install(file, c.signature, c.offered);
    ASSERT_FALSE(installed_update);
    EXPECT_THAT(installed_update.error(), MatchesRegex(c.error));
    EXPECT_THAT(entries(copies_.path()), IsEmpty());
    EXPECT_EQ(recorded(), "");
    std::error_code ignored;
    fs::remove_all(file, ignored);
  }
  EXPECT_FALSE(fs::exists(user_.path() / "postinst-ran"));
}

TEST_F(RootInstallTest, TheCopyIsWhatThePackageToolInstallsUnderEitherSignatureAlgorithm) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  for (const bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "signature over the bytes (Ed)" : "signature over the digest (ED)");
    fs::remove(record_);
    const fs::path file = put("update.deb", good);
    const Status installed = install(file, key_.sign(good, legacy), "0.1.5");
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(recorded(), MatchesRegex("install " + copies_.path().string() + "/tesmar-update-[A-Za-z0-9]{8}/" +
                                         "update\\.deb " + testing::sha256_hex(good) + " 644\n"));
    EXPECT_THAT(entries(copies_.path()), IsEmpty());
    // The user's file is left as it was.
    EXPECT_EQ(testing::read_text_file(file), good);
  }
  EXPECT_FALSE(fs::exists(user_.path() / "postinst-ran"));
}

TEST_F(RootInstallTest, TheProgramAnswersWithItsExitCodeAndItsErrorAsOneLine) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  const fs::path file = put("update.deb", good);
  ScopedEnv key("TESMAR_TEST_UPDATE_KEY", key_.public_key_base64());
  ScopedEnv folder("TESMAR_TEST_COPY_FOLDER", copies_.path().string());
  const auto run = [](std::vector<std::string> args) {
    platform::ProcessCommand command;
    command.program = TESMAR_TEST_INSTALL_UPDATE;
    command.args = std::move(args);
    auto output = platform::run_process_output(std::move(command));
    EXPECT_TRUE(output) << output.error();
    return std::pair(output->exit_code, output->stderr_bytes);
  };
  EXPECT_EQ(run({file.string(), key_.sign(good)}),
            std::pair(2, std::string("usage: tesmar-install-update PACKAGE SIGNATURE VERSION\n")));
  EXPECT_EQ(run({file.string(), key_.sign(good), "0.1.6"}),
            std::pair(1, std::string("the update package is version 0.1.5, not the offered 0.1.6\n")));
  EXPECT_EQ(recorded(), "");
  EXPECT_EQ(run({file.string(), key_.sign(good), "0.1.5"}), std::pair(0, std::string()));
  EXPECT_THAT(recorded(), StartsWith("install " + copies_.path().string() + "/tesmar-update-"));
  EXPECT_THAT(entries(copies_.path()), IsEmpty());
}

}  // namespace
}  // namespace tesmar::updater
