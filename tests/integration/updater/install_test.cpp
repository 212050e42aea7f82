// install_update against a real HTTPS feed: packages signed with Debian's minisign, written
// into the temporary folder and started; the installer is a script that records how it ran.
#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "shell/headless/headless_app.h"
#include "support/private_system_bus.h"
#include "update_fixtures.h"
#include "updater/deb_package.h"
#include "updater/update_commands.h"
#include "updater/updater.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LocalUpdateServer;
using ::testing::MatchesRegex;
using testing::MinisignKey;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestCertificates;

// A descriptor of ours that an installer must not see.
constexpr int kOurDescriptor = 100;

// An installer that writes its program path, arguments and how it was started to `record`,
// and whether `marker` existed when it started.
std::string recording_installer(const fs::path& record, const fs::path& marker) {
  // The report is written to "$out.part" and then renamed, so a reader that sees the record file
  // sees all of it; the same paths are quoted with single quotes inside the script.
  return "#!/bin/sh\n"
         "out='" +
         record.string() +
         "'\n"
         "{\n"
         "  printf 'program %s\\n' \"$0\"\n"
         "  for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done\n"
         "  printf 'stdin %s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
         "  printf 'session %s\\n' \"$(ps -o sid= -p $$ | tr -d ' ')\"\n"
         "  if [ -e /proc/$$/fd/" +
         std::to_string(kOurDescriptor) +
         " ]; then echo 'inherited yes'; "
         "else echo 'inherited no'; fi\n"
         "  if [ -e '" +
         marker.string() +
         "' ]; then echo 'marker yes'; else echo 'marker no'; fi\n"
         "} > \"$out.part\"\n"
         "mv \"$out.part\" \"$out\"\n";
}

std::vector<std::string> wait_for_record(const fs::path& record) {
  // The installer runs detached, so this polls up to 200 times every 50 ms, about ten seconds,
  // before reading the record.
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::string> lines;
  std::istringstream text(testing::read_text_file(record));
  // One entry per line, in the order the script printed them.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(certificates_.error(), "");
    ASSERT_EQ(server_.error(), "");
    ASSERT_EQ(key_.error(), "");
    // An update context listing the server's feed and the test key's public key, the key that
    // install checks signatures against.
    app_ = std::make_shared<shell::HeadlessApp>(
        testing::update_context({server_.url("latest.json")}, key_.public_key_base64()));
  }

  // The feed offers `version` with this package and signature for this build.
  void release(const std::string& version, std::string_view package, const std::string& signature) {
    // The package goes to the server's "package" path, and the record, with notes and a
    // publication date, points linux-x86_64 at it with the given signature.
    server_.put("package", package);
    json record = {{"version", version},
                   {"notes", "notes"},
                   {"pub_date", "2025-01-02T03:04:05Z"},
                   {"platforms", {{"linux-x86_64", {{"url", server_.url("package")}, {"signature", signature}}}}}};
    server_.put("latest.json", record.dump());
  }

  // The facility's steps as install_update takes them, with the builder's settings; the first
  // failure, or nothing when the installation started.
  Status install_with(UpdaterBuilder builder) {
    // The steps run in the order install_update takes them, each stopping at its first failure; a
    // check that succeeds with no offer becomes "no offer".
    auto updater = build_updater(std::move(builder));
    if (!updater) return fail(updater.error());
    auto offer = check_update_feed(*updater);
    if (!offer) return fail(offer.error());
    if (!*offer) return fail("no offer");
    auto package = download_update_package(*updater, **offer);
    if (!package) return fail(package.error());
    if (Status verified = verify_update_signature(*updater, **offer, *package); !verified) return verified;
    // The package is moved in, since installing takes it over.
    return install_update_package(*updater, **offer, std::move(*package));
  }

  // What the update left in the temporary folder (the test's own folders aside).
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      const std::string name = entry.path().filename();
      // Entries starting with "tesmar-test-" are the test's own folders, so only what the update
      // left is returned.
      if (!name.starts_with("tesmar-test-")) names.push_back(name);
    }
    return names;
  }

  TestCertificates certificates_;
  ScopedEnv trusted_ca_{"SSL_CERT_FILE", certificates_.ca_file().string()};
  ScopedEnv no_automation_{"TESMAR_AUTOMATION", std::nullopt};
  LocalUpdateServer server_{certificates_, "good"};
  MinisignKey key_;
  TempDir temp_;
  // Points the temporary folder at temp_, so whatever the updater writes there can be listed by
  // temp_entries and matched by path below.
  ScopedEnv temp_folder_{"TMPDIR", temp_.path().string()};
  TempDir records_;
  std::shared_ptr<shell::HeadlessApp> app_;
};

TEST_F(InstallTest, ANewerSignedVersionIsWrittenStartedWithItsParametersAndTheApplicationExitsWithCodeZero) {
  // Each signature form is installed once, with its own record file, so the two runs do not read
  // each other's result.
  for (const bool legacy_signature : {false, true}) {
    SCOPED_TRACE(legacy_signature ? "signature over the bytes (Ed)" : "signature over the digest (ED)");
    const fs::path record = records_.path() / (legacy_signature ? "legacy" : "prehashed");
    // The marker "none" is never created, so the script must report "marker no".
    const std::string installer = recording_installer(record, records_.path() / "none");
    release("0.2.0", installer, key_.sign(installer, legacy_signature));
    // A fresh app for each run, because the previous run left its app cleaned up and exited.
    app_ = std::make_shared<shell::HeadlessApp>(
        testing::update_context({server_.url("latest.json")}, key_.public_key_base64()));

    // A descriptor without close-on-exec, as a careless library might leave one.
    ASSERT_EQ(dup2(STDERR_FILENO, kOurDescriptor), kOurDescriptor);
    const Status installed = install_update_command(app_);
    close(kOurDescriptor);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_TRUE(app_->cleaned_up());
    // Success means the app ran its clean-up and was asked to exit with code zero, while the
    // installer goes on alone.
    EXPECT_EQ(app_->exit_code(), 0);

    const auto lines = wait_for_record(record);
    ASSERT_FALSE(lines.empty()) << "the installer did not run";
    // The installer is written as Tesmar-0.2.0-installer inside a folder of its own, named with a
    // random suffix, directly under the temporary folder.
    const std::regex program("program " + temp_.path().string() + "/Tesmar-0\\.2\\.0-updater-[A-Za-z0-9]+/" +
                             "Tesmar-0\\.2\\.0-installer");
    EXPECT_TRUE(std::regex_match(lines[0], program)) << lines[0];
    std::vector<std::string> expected{"arg /P", "arg /UPDATE", "arg /R", "arg /ARGS"};
    const auto own = platform::own_command_line();
    // After the fixed flags come this process's own arguments, without the program name at index
    // 0.
    for (std::size_t i = 1; i < own.size(); ++i) expected.push_back("arg " + own[i]);
    expected.insert(expected.end(),
                    {"stdin /dev/null", "session " + lines[lines.size() - 3].substr(8), "inherited no", "marker no"});
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.end()), ElementsAreArray(expected));
    // A different session id shows the installer was started in a new session.
    EXPECT_NE(lines[lines.size() - 3], "session " + std::to_string(getsid(0)));
    // Strips "program " to get the path the installer was written to.
    const fs::path written = lines[0].substr(8);
    EXPECT_EQ(testing::read_text_file(written), installer);
    // The written installer must be executable by its owner.
    EXPECT_NE(fs::status(written).permissions() & fs::perms::owner_exec, fs::perms::none);
  }
}

TEST_F(InstallTest, TheCleanUpBeforeExitRunsBeforeTheInstallerStarts) {
  const fs::path record = records_.path() / "record";
  const fs::path marker = records_.path() / "cleaned-up";
  const std::string installer = recording_installer(record, marker);
  release("0.2.0", installer, key_.sign(installer));
  UpdaterBuilder builder = updater_builder(app_);
  // The hook writes the marker; the installer finding it proves the clean-up ran before it
  // started.
  builder.before_install = [&] { testing::write_text_file(marker, "done"); };
  bool ended = false;
  // Replacing end_process keeps the test process alive while still recording that it was asked to
  // end.
  builder.end_process = [&] { ended = true; };
  auto updater = build_updater(std::move(builder));
  ASSERT_TRUE(updater) << updater.error();
  auto offer = check_update_feed(*updater);
  ASSERT_TRUE(offer && *offer);
  auto package = download_update_package(*updater, **offer);
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(verify_update_signature(*updater, **offer, *package));
  ASSERT_TRUE(install_update_package(*updater, **offer, std::move(*package)));
  EXPECT_TRUE(ended);
  const auto lines = wait_for_record(record);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "marker yes");
}

// The signature file behind `signature`, its lines changed by `edit`, in Base64 again.
std::string edited_signature(const std::string& signature, const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines;
  std::istringstream text(testing::unbase64(signature));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  edit(lines);
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return testing::base64(joined);
}

TEST_F(InstallTest, APackageWhoseSignatureDoesNotVerifyIsRefusedWithNothingWrittenOrStarted) {
  const fs::path record = records_.path() / "record";
  const std::string installer = recording_installer(record, records_.path() / "none");
  const std::string good = key_.sign(installer);
  // A second key, so a correct signature from the wrong signer can be made.
  MinisignKey other_key;
  ASSERT_EQ(other_key.error(), "");
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* error;
  };
  const Case cases[] = {
      {"signed with another key", installer, other_key.sign(installer),
       "the package was signed with a different key than the one built into the application"},
      {"tampered package", installer + "echo tampered\n", good, "the signature does not match the package"},
      {"truncated signature", installer, edited_signature(good, [](auto& lines) { lines.resize(2); }),
       "the signature is not a minisign signature: it has fewer than four lines"},
      {"wrong key id", installer,
       edited_signature(good,
                        [](auto& lines) {
                          std::string raw = testing::unbase64(lines[1]);
                          raw[3] = static_cast<char>(raw[3] ^ 0x01);
                          lines[1] = testing::base64(raw);
                        }),
       "the package was signed with a different key than the one built into the application"},
      {"altered trusted comment", installer, edited_signature(good, [](auto& lines) { lines[2] += " (altered)"; }),
       "the signature's trusted comment does not verify"},
      {"not Base64", installer, "not base64!", "the signature is not valid Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case republishes the feed with its own package and signature.
    release("0.2.0", c.package, c.signature);
    EXPECT_EQ(install_update_command(app_).error(), std::string("无法安装更新: ") + c.error);
    // A refused package leaves nothing in the temporary folder, and the app is neither cleaned up
    // nor told to exit.
    EXPECT_THAT(temp_entries(), IsEmpty());
    EXPECT_FALSE(app_->cleaned_up());
    EXPECT_EQ(app_->exit_code(), std::nullopt);
  }
  // Gives a wrongly started installer time to write its record before checking that none exists.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(record));
}

TEST_F(InstallTest, PackagesThatCannotBeInstalledHereFailCleanly) {
  struct Case {
    const char* name;
    std::string package;
    const char* error;
    bool cleaned_up;
  };
  // Every package is signed with the right key, so each refusal comes from the package's form, not
  // its signature.
  const Case cases[] = {
      {"Windows executable", "MZ\x90\x00 installer", "a Windows executable is not installable on this system", false},
      {"Windows Installer package", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12),
       "a Windows Installer package is not installable on this system", false},
      {"archive holding an executable", testing::zip_holding({{"readme.txt", "x"}, {"setup.exe", "MZ"}}),
       "a ZIP archive is not installable on this system", false},
      {"archive without an installer at its top level",
       testing::zip_holding({{"setup.EXE", "MZ"}, {"inner/setup.exe", "MZ"}}),
       "a ZIP archive is not installable on this system", false},
      {"archive entry outside its folder", testing::zip_holding({{"../escape.exe", "MZ"}}),
       "a ZIP archive is not installable on this system", false},
      // 64 MiB of zeros packed into a few KiB: refused before a byte of it is unpacked.
      {"archive that unpacks to far more than its size",
       testing::zip_holding({{"setup.exe", "MZ" + std::string(std::size_t{64} << 20, '\0')}}),
       "a ZIP archive is not installable on this system", false},
      {"Debian package, this copy not installed from one",
       testing::debian_package("tesmar", "0.2.0", std::string(debian_architecture()), records_.path() / "postinst"),
       "a Debian package only updates a copy installed from one; this copy was not", false},
      {"unknown form", "just text", "the update package is of an unknown form", false},
      {"installer whose interpreter is missing", "#!/nonexistent/interpreter\n",
       "failed to start the installer: No such file or directory (os error 2)", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh app per case, since a case may leave its app cleaned up.
    app_ = std::make_shared<shell::HeadlessApp>(
        testing::update_context({server_.url("latest.json")}, key_.public_key_base64()));
    release("0.2.0", c.package, key_.sign(c.package));
    EXPECT_EQ(install_update_command(app_).error(), std::string("无法安装更新: ") + c.error);
    EXPECT_THAT(temp_entries(), IsEmpty());
    EXPECT_EQ(app_->cleaned_up(), c.cleaned_up);
    EXPECT_EQ(app_->exit_code(), std::nullopt);
  }
  // The Debian package's script never ran, as its marker file would show.
  EXPECT_FALSE(fs::exists(records_.path() / "postinst"));
}

// The install path of a copy installed from a Debian package, as the tests run it: the update
// service of the tests on a private system bus, with the stand-in package tool, which installs
// nothing, and a stand-in authority, which says whether it was asked and says no when told to.
class DebianInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    // Skipped unless running as root.
    if (::geteuid() != 0) GTEST_SKIP() << "the update service runs as root";
    InstallTest::SetUp();
    // Only user 0 is authorised for this bus; the polkit test restarts it with nobody authorised.
    bus_ = start_bus({0});
    ASSERT_EQ(bus_->error(), "");
    fs::create_directory(state_);
    testing::set_installed_version(state_, "0.1.4");
  }

  std::unique_ptr<testing::PrivateSystemBus> start_bus(std::vector<uid_t> authorised) const {
    testing::PrivateBusOptions options;
    options.authorised = std::move(authorised);
    options.stand_in_authority = true;
    options.environment = {{"TESMAR_TEST_UPDATE_KEY", key_.public_key_base64()},
                           {"TESMAR_TEST_COPY_FOLDER", copies_.string()},
                           {"TESMAR_STAND_IN_DIR", state_.string()},
                           {"TESMAR_TEST_IDLE_MS", "300"}};
    return std::make_unique<testing::PrivateSystemBus>(options);
  }

  UpdaterBuilder deb_builder() {
    UpdaterBuilder builder = updater_builder(app_);
    // Marks this build as installed from a Debian package, which selects the update service's
    // install path.
    builder.target.bundle_type = "deb";
    // Not started again: the test's own program would be.
    builder.install_mode = InstallMode::BasicUi;
    builder.debian_installer = {TESMAR_STAND_IN_PACKAGE_TOOL};
    // Records the end instead of ending the test process.
    builder.end_process = [this] { ended_ = true; };
    return builder;
  }

  std::string package(const std::string& name, const std::string& version, const std::string& architecture) const {
    // Every package built here refers to postinst_ran_, whose existence the checks treat as the
    // package's script having run.
    return testing::debian_package(name, version, architecture, postinst_ran_);
  }

  std::string installed() const {
    return fs::exists(state_ / "record") ? testing::read_text_file(state_ / "record") : "";
  }

  // Nothing was asked of the service or installed, no script of the package ran, nothing is left over.
  void expect_nothing_installed() const {
    EXPECT_EQ(installed(), "");
    EXPECT_FALSE(fs::exists(postinst_ran_));
    EXPECT_FALSE(ended_);
    EXPECT_FALSE(app_->cleaned_up());
    EXPECT_THAT(temp_entries(), IsEmpty());
    // The service's copy folder is either absent or empty.
    EXPECT_TRUE(!fs::exists(copies_) || fs::is_empty(copies_));
  }

  TempDir service_;
  fs::path state_ = service_.path() / "stand-in";
  fs::path copies_ = service_.path() / "cache";
  fs::path postinst_ran_ = records_.path() / "postinst-ran";
  bool ended_ = false;
  bool before_install_saw_ = false;
  ScopedEnv state_env_{"TESMAR_STAND_IN_DIR", state_.string()};
  std::unique_ptr<testing::PrivateSystemBus> bus_;
};

TEST_F(DebianInstallTest, ADebianPackageOfAnotherNameOrArchitectureIsRefusedBeforeAnythingOfItRuns) {
  const std::string ours(debian_architecture());
  // Any architecture other than ours works; this picks one of two common ones.
  const std::string other_architecture = ours == "amd64" ? "arm64" : "amd64";
  const struct {
    const char* name;
    const char* package;
    std::string architecture;
  } cases[] = {{"another name", "tesmar-other", ours}, {"another architecture", "tesmar", other_architecture}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deb = package(c.package, "0.2.0", c.architecture);
    // "!<arch>\n" is the ar archive header that opens every Debian package.
    ASSERT_TRUE(deb.starts_with("!<arch>\n")) << deb;
    release("0.2.0", deb, key_.sign(deb));
    EXPECT_EQ(install_with(deb_builder()).error(), "the update package is the Debian package \"" +
                                                       std::string(c.package) + "\" for \"" + c.architecture +
                                                       "\", not \"tesmar\" for \"" + ours + "\"");
    // No authority record means polkit was never asked, so the package was refused before any
    // password prompt.
    EXPECT_FALSE(fs::exists(bus_->authority_record())) << "a password was asked for";
    expect_nothing_installed();
  }
}

TEST_F(DebianInstallTest, APackageNotOfTheOfferedVersionOrNotNewerThanTheInstalledOneIsRefusedBeforeAPasswordIsAsked) {
  const std::string ours(debian_architecture());
  const struct {
    const char* name;
    const char* package_version;
    std::optional<std::string> installed;
    std::string error;
  } cases[] = {
      {"an older package offered as a newer version", "0.1.5", "0.1.4",
       "the update package is version 0.1.5, not the offered 0.2.0"},
      {"the installed version again", "0.2.0", "0.2.0",
       "the update package's version 0.2.0 is not newer than the installed 0.2.0"},
      {"older than the installed version", "0.2.0", "0.3.0",
       "the update package's version 0.2.0 is not newer than the installed 0.3.0"},
      {"nothing installed to update", "0.2.0", std::nullopt,
       "the Debian package \"tesmar\" is not installed on this system, so it has nothing to update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_installed_version(state_, c.installed);
    const std::string deb = package("tesmar", c.package_version, ours);
    release("0.2.0", deb, key_.sign(deb));
    EXPECT_EQ(install_with(deb_builder()).error(), c.error);
    EXPECT_FALSE(fs::exists(bus_->authority_record())) << "a password was asked for";
    expect_nothing_installed();
  }
}

TEST_F(DebianInstallTest, AVerifiedPackageIsInstalledByTheUpdateServiceFromItsOwnCopy) {
  const std::string deb = package("tesmar", "0.2.0", std::string(debian_architecture()));
  release("0.2.0", deb, key_.sign(deb));
  UpdaterBuilder builder = deb_builder();
  // Runs once the package is installed.
  builder.before_install = [this] { before_install_saw_ = installed() != ""; };
  const Status installed_update = install_with(std::move(builder));
  ASSERT_TRUE(installed_update) << installed_update.error();
  EXPECT_TRUE(ended_);
  EXPECT_TRUE(before_install_saw_);
  // The package tool was given the service's copy, not the user's file, once polkit was asked
  // about this process's connection.
  EXPECT_THAT(installed(), MatchesRegex("install " + copies_.string() + "/update-[A-Za-z0-9]{8}/update\\.deb " +
                                        testing::sha256_hex(deb) + " 644\n"));
  const auto asked = json::parse(testing::read_text_file(bus_->authority_record()));
  EXPECT_EQ(asked["subject"][0], "system-bus-name");
  // The authority was asked about a system-bus name belonging to user 0.
  EXPECT_EQ(asked["user"], 0);
  EXPECT_FALSE(fs::exists(postinst_ran_));
  EXPECT_THAT(temp_entries(), IsEmpty());
  // The service removed its copy after installing.
  EXPECT_TRUE(fs::is_empty(copies_));
}

TEST_F(DebianInstallTest, WhenPolkitGivesNoAuthorisationTheUpdateFailsSayingSoAndNothingIsInstalled) {
  const std::string deb = package("tesmar", "0.2.0", std::string(debian_architecture()));
  release("0.2.0", deb, key_.sign(deb));
  // The first bus is reset before the second starts, so only the bus authorising nobody is
  // running.
  bus_.reset();
  bus_ = start_bus({});
  ASSERT_EQ(bus_->error(), "");
  EXPECT_EQ(install_with(deb_builder()).error(),
            "no authorisation was given to install the update (polkit did not authorise it)");
  // This time the authority was asked and said no.
  EXPECT_TRUE(fs::exists(bus_->authority_record()));
  expect_nothing_installed();
}

TEST_F(InstallTest, AnEndlessPackageStopsAtTheSizeLimitWhileMemoryStaysFlat) {
  release("0.2.0", "#!/bin/sh\n", key_.sign("#!/bin/sh\n"));
  json record = json::parse(testing::read_text_file(server_.root() / "latest.json"));
  // The server streams kMaxPackageBytes plus 1 << 20 = 1,048,576 bytes more, so the download must
  // stop itself at the limit.
  const std::string endless = "endless/" + std::to_string(kMaxPackageBytes + (1 << 20)) + "/package";
  record["platforms"]["linux-x86_64"]["url"] = server_.url(endless);
  server_.put("latest.json", record.dump());
  // Peak resident memory, in KiB, read before and after the download.
  const std::uint64_t before = testing::peak_resident_kib();
  EXPECT_EQ(install_update_command(app_).error(),
            "无法安装更新: the update package from " + server_.url(endless) + " is larger than the 256 MiB allowed");
  const std::uint64_t after = testing::peak_resident_kib();
  std::cout << "peak resident memory: " << before << " KiB before, " << after << " KiB after 256 MiB arrived\n";
  RecordProperty("peak_rss_kib_before", std::to_string(before));
  RecordProperty("peak_rss_kib_after", std::to_string(after));
  // Held in memory, the package alone would have added 256 MiB.
  if (testing::kResidentMemoryTellsTheTruth) {
    // 32 << 10 KiB is 32 MiB, an eighth of the 256 MiB that holding the package in memory would
    // add; checked only where peak memory is reported reliably.
    EXPECT_LT(after - before, std::uint64_t{32} << 10);
  }
  EXPECT_THAT(temp_entries(), IsEmpty());
  EXPECT_FALSE(app_->cleaned_up());
}

TEST_F(InstallTest, APackageOfExactlyTheSizeLimitIsFetchedAndVerifiedFromItsFileAndOneByteMoreIsNot) {
  const std::string head = "#!/bin/sh\nexit 0\n";
  // A sparse file of exactly kMaxPackageBytes starting with a small script, so the server holds
  // 256 MiB without writing it out.
  server_.put_sparse("package", head, kMaxPackageBytes);
  // Signed from the file, so the signature covers the full 256 MiB.
  const std::string signature = key_.sign_file(server_.root() / "package");
  server_.put("latest.json",
              json{{"version", "0.2.0"},
                   {"platforms", {{"linux-x86_64", {{"url", server_.url("package")}, {"signature", signature}}}}}}
                  .dump());
  auto updater = build_updater(updater_builder(app_));
  ASSERT_TRUE(updater) << updater.error();
  auto offer = check_update_feed(*updater);
  ASSERT_TRUE(offer && *offer);
  const std::uint64_t before = testing::peak_resident_kib();
  {
    auto package = download_update_package(*updater, **offer);
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(fs::file_size(package->file), kMaxPackageBytes);
    // The package is written in a folder of its own directly under the temporary folder.
    EXPECT_EQ(package->file.parent_path().parent_path(), temp_.path());
    EXPECT_TRUE(verify_update_signature(*updater, **offer, *package));
  }
  const std::uint64_t after = testing::peak_resident_kib();
  std::cout << "peak resident memory: " << before << " KiB before, " << after << " KiB after 256 MiB\n";
  if (testing::kResidentMemoryTellsTheTruth) {
    EXPECT_LT(after - before, std::uint64_t{32} << 10);
  }
  EXPECT_THAT(temp_entries(), IsEmpty());

  // One byte over the limit; the same offer is downloaded again.
  server_.put_sparse("package", head, kMaxPackageBytes + 1);
  auto over = download_update_package(*updater, **offer);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "the update package from " + server_.url("package") + " is larger than the 256 MiB allowed");
  EXPECT_THAT(temp_entries(), IsEmpty());
}

// Each refusal is also written to standard error, since the page shows a fixed text of its own.
TEST_F(InstallTest, InstallRefusesWhenNothingNewerIsOfferedOrNothingIsConfigured) {
  ::testing::internal::CaptureStderr();
  // Both an equal and an older version are refused as already up to date.
  for (const char* version : {"0.1.4", "0.1.3"}) {
    release(version, "#!/bin/sh\n", key_.sign("#!/bin/sh\n"));
    EXPECT_EQ(install_update_command(app_).error(), "已是最新版本");
  }
  // An app with no update context, so nothing is configured.
  auto unconfigured = std::make_shared<shell::HeadlessApp>();
  EXPECT_EQ(install_update_command(unconfigured).error(), "更新服务未配置，请使用新版安装包升级");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[updater] install_update failed: 已是最新版本\n"
            "[updater] install_update failed: 已是最新版本\n"
            "[updater] install_update failed: 更新服务未配置，请使用新版安装包升级\n");
}

TEST_F(InstallTest, APackageAddressThatAnswersAnErrorStatusNamesIt) {
  release("0.2.0", "#!/bin/sh\n", key_.sign("#!/bin/sh\n"));
  json record = json::parse(testing::read_text_file(server_.root() / "latest.json"));
  record["platforms"]["linux-x86_64"]["url"] = server_.url("status/404");
  server_.put("latest.json", record.dump());
  EXPECT_EQ(install_update_command(app_).error(), "无法安装更新: the package download answered with status 404");
  const auto requests = server_.requests();
  // Two requests: the feed first, then the package.
  ASSERT_EQ(requests.size(), 2u);
  // The package request asks for raw bytes and names the updater with the running version.
  EXPECT_EQ(requests[1]["accept"], "application/octet-stream");
  EXPECT_EQ(requests[1]["userAgent"], "tesmar-updater/0.1.4");
}

TEST_F(InstallTest, APackageDownloadThatStallsFailsOnceNothingArrivesForTheStallLimit) {
  release("0.2.0", "#!/bin/sh\n", key_.sign("#!/bin/sh\n"));
  UpdaterBuilder builder = updater_builder(app_);
  builder.limits.stall_limit = std::chrono::seconds(1);
  auto updater = build_updater(std::move(builder));
  ASSERT_TRUE(updater) << updater.error();
  auto offer = check_update_feed(*updater);
  ASSERT_TRUE(offer && *offer);
  (*offer)->url = server_.url("stall/package");
  auto package = download_update_package(*updater, **offer);
  ASSERT_FALSE(package);
  EXPECT_THAT(package.error(), HasSubstr("too slow"));
}

}  // namespace
}  // namespace tesmar::updater
