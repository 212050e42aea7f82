// The root side of a Debian update: what it refuses of the file it is given, that it installs its
// own checked copy, and that it takes nothing from its caller but its arguments and the caller's
// identity. The package tool is the stand-in of the tests, so nothing is installed; the caller
// other than root is "nobody".
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "support/hold_point.h"
#include "support/other_user.h"
#include "update_fixtures.h"
#include "updater/deb_package.h"
#include "updater/package_size.h"
#include "updater/root_install.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::HoldPoint;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::MinisignKey;
using ::testing::Not;
using testing::ScopedEnv;
using ::testing::StartsWith;
using testing::TempDir;

constexpr uid_t kNobody = testing::kOtherUser;

// Gives the bare names in a folder in the order the directory iterator yields them, not sorted;
// the tests only compare the result with an empty list or a single name, where order does not
// matter.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// Uses lstat, so a link reports itself and not what it points to; the call's result is not
// checked, and on failure the zero-initialised fields are returned, which match none of the modes
// the tests expect.
struct stat status_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

// Reads a /proc file line by line; a file that cannot be opened gives an empty list, so a Contains
// expectation fails instead of the test stopping.
std::vector<std::string> proc_lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The fields of /proc/PID/stat, numbered from 0: the command's name, which may hold blanks, is one.
std::vector<std::string> stat_fields(const fs::path& file) {
  // Splits at the last ')' because the name in parentheses may itself hold ')' or blanks; field 0
  // is the text up to the first blank and field 1 ends at that ')', so the blank-separated rest
  // starts at field 2. For "1234 (a b) S 1 ..." field 0 is "1234" and field 2 is "S", which puts
  // nice at 18 and the scheduling policy at 40.
  const std::string text = testing::read_text_file(file);
  const auto name_end = text.rfind(')');
  std::vector<std::string> fields = {text.substr(0, text.find(' ')), text.substr(0, name_end + 1)};
  std::istringstream rest(text.substr(name_end + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// Ends a program the test started with the test, however the test ends; one that ended stays so.
class EndsWithTest {
 public:
  // Holds a reference, so the ChildProcess must outlive the guard; each test declares its guard
  // right after the process, and destructors run in reverse order, so the guard runs first.
  explicit EndsWithTest(platform::ChildProcess& program) : program_(program) {}
  ~EndsWithTest() {
    // Returns early only when the check worked and reported an end; a failed check or a running
    // program is terminated and waited for, with both results dropped, since a destructor cannot
    // report them.
    const auto ended = program_.try_wait();
    if (ended && *ended) return;
    (void)program_.terminate();
    (void)program_.wait();
  }
  // A copy would make two guards end the same program.
  EndsWithTest(const EndsWithTest&) = delete;
  EndsWithTest& operator=(const EndsWithTest&) = delete;

 private:
  platform::ChildProcess& program_;
};

// The exit code of a shell script run as nobody.
int as_nobody(const std::string& script, const std::vector<std::string>& args) {
  // A failure to run the script at all is already a test failure through EXPECT_TRUE; -1 only
  // gives the caller a value to compare.
  const auto ran = testing::run_as_other_user(script, args);
  EXPECT_TRUE(ran) << ran.error();
  return ran ? ran->exit_code : -1;
}

class RootInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // chown to nobody and a file only root may read both need an effective uid of 0.
    if (::geteuid() != 0) GTEST_SKIP() << "the root side runs as root";
    // An empty error means the key pair was made and can sign.
    ASSERT_EQ(key_.error(), "");
    // Nobody's folder, where only nobody may write.
    ASSERT_EQ(::chown(nobody_.path().c_str(), kNobody, kNobody), 0);
    // 0755 lets nobody's folder be entered and listed by all users but written only by nobody, its
    // owner.
    fs::permissions(nobody_.path(), fs::perms(0755));
    // Keeps what each copy held at the moment it was made, so the first test can check that no
    // copy ever held root's secret, even in a run that later refused the file.
    settings_.after_copy = [this](const fs::path& copy) { copies_made_.push_back(testing::read_text_file(copy)); };
  }

  // A package file in the user's folder, signed unless told otherwise.
  fs::path put(const std::string& name, std::string_view bytes) const {
    // The file belongs to the user running the test, root, so it matches a caller left unset.
    const fs::path file = user_.path() / name;
    testing::write_text_file(file, bytes);
    return file;
  }

  // The same in nobody's folder, nobody's.
  fs::path put_for_nobody(const std::string& name, std::string_view bytes) const {
    const fs::path file = nobody_.path() / name;
    testing::write_text_file(file, bytes);
    // The owner must be nobody for the checks to accept the file when nobody is given as the
    // caller.
    EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    return file;
  }

  std::string package(const std::string& name, const std::string& version, const std::string& architecture) const {
    // The postinst-ran path is handed to the package builder; the tests check afterwards that
    // nothing exists there.
    return testing::debian_package(name, version, architecture, user_.path() / "postinst-ran");
  }

  Status install(const fs::path& file, const std::string& signature, const std::string& version,
                 std::optional<std::uint32_t> caller = std::nullopt) const {
    // Runs the checks in this process with the fixture's settings, without starting the root-side
    // program.
    return install_update_as_root({file, signature, version, caller}, settings_);
  }

  std::string recorded() const { return testing::read_text_file(record_); }

  // The test build's root-side program with the key and folder of this test and these variables
  // too, started through the command `through` when one is given.
  Result<platform::ChildProcess> start_program(const std::vector<std::string>& args,
                                               std::vector<std::pair<std::string, std::string>> env = {},
                                               const std::vector<std::string>& through = {}) const {
    // The command `through` comes first, then the program, then its arguments: with through
    // {"/bin/sh", "-c", script, "sh", folder} the script gets the folder as $1, and after `shift`,
    // "$@" is the program and its arguments.
    std::vector<std::string> line = through;
    line.push_back(TESMAR_TEST_INSTALL_UPDATE);
    line.insert(line.end(), args.begin(), args.end());
    platform::ProcessCommand command;
    command.program = line.front();
    command.args.assign(line.begin() + 1, line.end());
    // install_update_for_tests reads the key and the copy folder from these two variables and
    // exits with 2 without them.
    command.extra_env = {{"TESMAR_TEST_UPDATE_KEY", key_.public_key_base64()},
                         {"TESMAR_TEST_COPY_FOLDER", copies_.path().string()}};
    // The caller's variables come after the key and the folder.
    command.extra_env.insert(command.extra_env.end(), env.begin(), env.end());
    return platform::spawn_process(command);
  }

  MinisignKey key_;
  TempDir user_;
  TempDir nobody_;
  TempDir copies_;
  TempDir records_;
  // records_ is declared above, and members are initialised in declaration order, so its path
  // already exists here; settings_ likewise needs key_, copies_ and record_ declared before it.
  fs::path record_ = records_.path() / "installed";
  // Each ScopedEnv sets its variable for the fixture's life; the file the package tool saw in the
  // pkexec test shows both reached it through the started program.
  ScopedEnv record_env_{"TESMAR_STAND_IN_RECORD", record_.string()};
  // The installed version the checks compare with; the good package is 0.1.5, one step newer.
  ScopedEnv installed_env_{"TESMAR_STAND_IN_INSTALLED", "0.1.4"};
  RootInstallSettings settings_{key_.public_key_base64(),
                                copies_.path(),
                                TESMAR_STAND_IN_PACKAGE_TOOL,
                                TESMAR_STAND_IN_PACKAGE_TOOL,
                                {{"TESMAR_STAND_IN_RECORD", record_.string()}}};
  // What each copy held when it was made.
  std::vector<std::string> copies_made_;
};

// Every case must be refused, leave no copy folder, install nothing and never copy root's secret.
TEST_F(RootInstallTest, OnlyASignedPackageOfThisApplicationNewerThanTheInstalledOneIsInstalledFromRootsOwnCopy) {
  const std::string ours(debian_architecture());
  // Picks whichever of amd64 and arm64 this build is not, so the wrong-architecture case differs
  // from ours.
  const std::string other_architecture = ours == "amd64" ? "arm64" : "amd64";
  const std::string good = package("tesmar", "0.1.5", ours);
  // A Debian package is an ar archive, which starts with this magic text.
  ASSERT_TRUE(good.starts_with("!<arch>\n")) << good;
  const std::string signature = key_.sign(good);
  const std::string other_name = package("tesmar-other", "0.1.5", ours);
  const std::string other_build = package("tesmar", "0.1.5", other_architecture);
  // A second, working key, for the case signed by a key other than the one in the settings.
  MinisignKey other_key;
  ASSERT_EQ(other_key.error(), "");

  // Only root may read it, as /etc/shadow; nobody may reach its folder.
  const std::string secret = "root's own secret";
  const fs::path secret_folder = records_.path() / "etc";
  fs::create_directory(secret_folder);
  fs::permissions(secret_folder, fs::perms(0755));
  testing::write_text_file(secret_folder / "shadow", secret);
  fs::permissions(secret_folder / "shadow", fs::perms(0600));
  // 0711 lets nobody pass through records_ to etc without listing it, so in the linked-folder case
  // the refusal comes from the shadow file's own 0600 mode.
  fs::permissions(records_.path(), fs::perms(0711));

  struct Case {
    const char* name;
    std::function<fs::path()> file;  // what stands where the package is expected
    std::string signature;
    std::string offered = "0.1.5";
    std::optional<std::string> installed = "0.1.4";
    // Dots and parentheses in the messages are escaped because the whole error must match the
    // expression.
    std::string error;                                   // a regular expression
    std::optional<std::uint32_t> caller = std::nullopt;  // root when none
  };
  // Folder prefixes with their trailing slash, inserted into the expected messages.
  const std::string at = user_.path().string() + "/";
  const std::string nobodys = nobody_.path().string() + "/";
  // The cases run in this order; a case whose file is refused before the signature check still
  // carries the good signature, so that check is not what refuses it.
  const Case cases[] = {
      {"a relative path, which root's working folder would complete", [] { return fs::path("-x"); }, signature, "0.1.5",
       "0.1.4", "the downloaded package's path -x is not absolute"},
      {"through a linked folder to a file only root may read",
       [&] {
         // Only a folder on the way is a link here, not the file, so a check of the last path part
         // alone would not see it.
         fs::create_directory_symlink(secret_folder, nobody_.path() / "x");
         return nobody_.path() / "x" / "shadow";
       },
       signature, "0.1.5", "0.1.4",
       "cannot open the downloaded package " + nobodys + "x/shadow: Permission denied \\(os error 13\\)", kNobody},
      {"a file of root's that nobody may read too",
       [&] {
         const fs::path file = put("readable.deb", good);
         // With the file at 0644 and its folder at 0755 nobody may read it, so the refusal must
         // come from its owner, root, not matching the caller.
         fs::permissions(file, fs::perms(0644));
         fs::permissions(user_.path(), fs::perms(0755));
         return file;
       },
       signature, "0.1.5", "0.1.4",
       "the downloaded package " + at + "readable\\.deb is not a file of the user who asked for the update", kNobody},
      {"nobody's file for root", [&] { return put_for_nobody("nobodys.deb", good); }, signature, "0.1.5", "0.1.4",
       "the downloaded package " + nobodys + "nobodys\\.deb is not a file of the user who asked for the update"},
      {"the kernel's log for nobody", [] { return fs::path("/proc/kmsg"); }, signature, "0.1.5", "0.1.4",
       "cannot open the downloaded package /proc/kmsg: Permission denied \\(os error 13\\)", kNobody},
      // Where root may not read the kernel's log either, root's own error.
      {"the kernel's log for root, which waits for messages", [] { return fs::path("/proc/kmsg"); }, signature, "0.1.5",
       "0.1.4", "the downloaded package /proc/kmsg is empty|cannot open the downloaded package /proc/kmsg: .*"},
      {"nobody's pipe that nobody writes",
       [&] {
         // The fifo is nobody's, so ownership passes; an open that waited for a writer would hang,
         // and the expected message refuses it as no regular file.
         mkfifo((nobody_.path() / "pipe.deb").c_str(), 0600);
         EXPECT_EQ(::chown((nobody_.path() / "pipe.deb").c_str(), kNobody, kNobody), 0);
         return nobody_.path() / "pipe.deb";
       },
       signature, "0.1.5", "0.1.4", "the downloaded package " + nobodys + "pipe\\.deb is not a regular file", kNobody},
      {"a link in place of the file",
       [&] {
         // The link points at a good package, yet the path is refused because it is a link.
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
         // One byte over the limit, padded with zero bytes; the expected error is the size, not
         // the signature, which was made over the unpadded bytes.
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
    // The file is made inside the case's trace, so a failure in its setup names the case.
    const fs::path file = c.file();
    ScopedEnv installed("TESMAR_STAND_IN_INSTALLED", c.installed);
    const Status installed_update = install(file, c.signature, c.offered, c.caller);
    ASSERT_FALSE(installed_update);
    EXPECT_THAT(installed_update.error(), MatchesRegex(c.error));
    // No refusal may leave its copy folder behind.
    EXPECT_THAT(entries(copies_.path()), IsEmpty());
    EXPECT_EQ(recorded(), "");
    // Only what the case put in place: never what a link or a path of the system leads to.
    if (file.parent_path() == user_.path() || file.parent_path() == nobody_.path()) {
      std::error_code ignored;
      fs::remove_all(file, ignored);
    }
  }
  // A copy made before a later refusal would still show here.
  EXPECT_THAT(copies_made_, Not(Contains(HasSubstr(secret))));
  EXPECT_FALSE(fs::exists(user_.path() / "postinst-ran"));
}

TEST_F(RootInstallTest, TheCopyIsWhatThePackageToolInstallsUnderEitherSignatureAlgorithmForRootOrAUser) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  const struct {
    const char* name;
    bool legacy;
    std::optional<std::uint32_t> caller;
  } cases[] = {{"signature over the digest (ED)", false, std::nullopt},
               {"signature over the bytes (Ed)", true, std::nullopt},
               {"nobody's own package, for nobody", false, kNobody}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the record first leaves each case with only its own install line.
    fs::remove(record_);
    const fs::path file = c.caller ? put_for_nobody("update.deb", good) : put("update.deb", good);
    // legacy selects the signature over the package bytes instead of over its digest.
    const Status installed = install(file, key_.sign(good, c.legacy), "0.1.5", c.caller);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(recorded(), MatchesRegex("install " + copies_.path().string() + "/tesmar-update-[A-Za-z0-9]{8}/" +
                                         "update\\.deb " + testing::sha256_hex(good) + " 644\n"));
    // The copy folder is removed once the package tool is done.
    EXPECT_THAT(entries(copies_.path()), IsEmpty());
    // The user's file is left as it was.
    EXPECT_EQ(testing::read_text_file(file), good);
  }
  EXPECT_FALSE(fs::exists(user_.path() / "postinst-ran"));
}

TEST_F(RootInstallTest, TheProgramAnswersWithItsExitCodeAndItsErrorAsOneLine) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  const fs::path file = put("update.deb", good);
  // Set in the test's own environment, which run_process_output's program inherits, unlike
  // start_program's extra_env.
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
  // Two arguments get the usage line and exit code 2.
  EXPECT_EQ(run({file.string(), key_.sign(good)}),
            std::pair(2, std::string("usage: tesmar-install-update PACKAGE SIGNATURE VERSION\n")));
  // A refusal gives exit code 1 and the same message as the in-process call, as one line ending in
  // a newline.
  EXPECT_EQ(run({file.string(), key_.sign(good), "0.1.6"}),
            std::pair(1, std::string("the update package is version 0.1.5, not the offered 0.1.6\n")));
  EXPECT_EQ(recorded(), "");
  {
    // A PKEXEC_UID that is not a number is refused, with its value quoted, before anything is
    // installed.
    ScopedEnv caller("PKEXEC_UID", "nobody");
    EXPECT_EQ(run({file.string(), key_.sign(good), "0.1.5"}),
              std::pair(1, std::string("cannot tell who asked for the update: PKEXEC_UID is \"nobody\"\n")));
  }
  EXPECT_EQ(recorded(), "");
  // Success prints nothing and exits with 0.
  EXPECT_EQ(run({file.string(), key_.sign(good), "0.1.5"}), std::pair(0, std::string()));
  EXPECT_THAT(recorded(), StartsWith("install " + copies_.path().string() + "/tesmar-update-"));
  EXPECT_THAT(entries(copies_.path()), IsEmpty());
}

// pkexec passes its caller's file mode mask, limits, scheduling and working folder on. Here the
// caller allows every mode, limits files to 512 bytes (less than the package), allows core dumps,
// asks for the lowest scheduling at nice 10 and works in a folder of its own. (Soft limits: a hard
// one that the caller lowered only a root with the right to raise limits lifts again, and a
// container may withhold that right; the program then refuses to go on.) The program holds
// once its copy is made, and another local user tries to reach the copy meanwhile.
TEST_F(RootInstallTest, TheProgramResetsWhatItsCallerSetAndNoOtherUserReachesItsCopyBeforeTheChecksHold) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  // ulimit -f counts 512-byte blocks, so a kept limit of one block would cut the copy short.
  ASSERT_GT(good.size(), 512u);
  const fs::path file = put_for_nobody("update.deb", good);
  const fs::path seen = records_.path() / "seen";
  // As /var/tmp: everyone may enter and make folders.
  fs::permissions(copies_.path(), fs::perms(01777));
  HoldPoint hold;
  auto program = start_program(
      {file.string(), key_.sign(good), "0.1.5"},
      {{"PKEXEC_UID", std::to_string(kNobody)},
       {"TESMAR_TEST_ROOT_HOLD", hold.folder().string()},
       {"TESMAR_STAND_IN_SEEN", seen.string()},
       {"TESMAR_TEST_CALLERS_OWN", "for the caller only"}},
      {"/bin/sh", "-c",
       "umask 000; ulimit -S -f 1; ulimit -S -c unlimited; cd \"$1\"; shift; exec nice -n 10 chrt --idle 0 \"$@\"",
       "sh", nobody_.path().string()});
  ASSERT_TRUE(program) << program.error();
  const EndsWithTest program_ends(*program);
  // Gives the copy's path while the program holds; empty when the program ended first.
  const auto copy = hold.wait_until_held(*program);
  ASSERT_TRUE(copy) << "the program ended before it made its copy";

  const std::string proc = "/proc/" + std::to_string(program->id());
  // The program sets umask 0077 for itself instead of the caller's 000.
  EXPECT_THAT(proc_lines(proc + "/status"), Contains("Umask:\t0077"));
  const auto limits = proc_lines(proc + "/limits");
  EXPECT_THAT(limits, Contains(MatchesRegex("Max file size +unlimited +unlimited +bytes *")));
  EXPECT_THAT(limits, Contains(MatchesRegex("Max cpu time +unlimited +unlimited +seconds *")));
  // The soft core limit drops to 0 though the caller allowed unlimited; the hard limit stays.
  EXPECT_THAT(limits, Contains(MatchesRegex("Max core file size +0 +unlimited +bytes *")));
  const std::vector<std::string> stat = stat_fields(proc + "/stat");
  ASSERT_GE(stat.size(), 41u);
  EXPECT_EQ(stat[18], "0") << "nice";
  // Policy 0 is the normal policy, not the idle one that chrt set.
  EXPECT_EQ(stat[40], "0") << "scheduling policy";
  // The working folder is /, not nobody's folder where the program was started.
  EXPECT_EQ(fs::read_symlink(proc + "/cwd"), "/");

  const fs::path folder = fs::path(*copy).parent_path();
  EXPECT_THAT(entries(copies_.path()), ElementsAre(folder.filename()));
  // The folder is 0700 and root's and the copy 0600 and root's, so no other user reaches the copy
  // while the program holds.
  EXPECT_EQ(status_of(folder).st_mode, S_IFDIR | 0700);
  EXPECT_EQ(status_of(folder).st_uid, 0u);
  EXPECT_EQ(status_of(*copy).st_mode, S_IFREG | 0600);
  EXPECT_EQ(status_of(*copy).st_uid, 0u);
  EXPECT_EQ(testing::read_text_file(*copy), good);
  // Nobody can list the copies folder itself, so the refusals below come from the copy folder's
  // and copy's own modes.
  EXPECT_EQ(as_nobody("ls \"$1\" >/dev/null", {copies_.path().string()}), 0) << "nobody reaches the folder's place";
  EXPECT_NE(as_nobody("cat \"$1\" >/dev/null 2>&1", {*copy}), 0);
  EXPECT_NE(as_nobody("cd \"$1\" 2>/dev/null", {folder.string()}), 0);

  hold.release(*program);
  EXPECT_EQ(program->wait().value(), 0);
  EXPECT_THAT(recorded(), MatchesRegex("install " + *copy + " " + testing::sha256_hex(good) + " 644\n"));
  // The package tool got what a root shell gives.
  EXPECT_EQ(testing::read_text_file(seen),
            "umask 0022\nfolder /\nDEBIAN_FRONTEND=noninteractive\n"
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\nPWD=/\n"
            "TESMAR_STAND_IN_INSTALLED=0.1.4\nTESMAR_STAND_IN_RECORD=" +
                record_.string() + "\nTESMAR_STAND_IN_SEEN=" + seen.string() + "\n");
  EXPECT_THAT(entries(copies_.path()), IsEmpty());
}

// A run ended on its way (killed here at the hold) removes nothing; the next run removes its folder,
// but never the folder of a run still at work.
TEST_F(RootInstallTest, EachRunRemovesTheFoldersOfEndedRunsButNotTheFolderOfARunAtWork) {
  const std::string good = package("tesmar", "0.1.5", std::string(debian_architecture()));
  const fs::path file = put("update.deb", good);
  const std::vector<std::string> args = {file.string(), key_.sign(good), "0.1.5"};

  HoldPoint ended_hold;
  // This run is terminated at its hold, after its copy is made but before any install.
  auto ended = start_program(args, {{"TESMAR_TEST_ROOT_HOLD", ended_hold.folder().string()}});
  ASSERT_TRUE(ended) << ended.error();
  const EndsWithTest ended_ends(*ended);
  const auto ended_copy = ended_hold.wait_until_held(*ended);
  ASSERT_TRUE(ended_copy);
  ASSERT_TRUE(ended->terminate());
  ASSERT_TRUE(ended->wait());
  const fs::path ended_folder = fs::path(*ended_copy).parent_path();
  // A killed run leaves its folder; nothing removes it on the way out.
  ASSERT_THAT(entries(copies_.path()), ElementsAre(ended_folder.filename()));

  HoldPoint working_hold;
  auto working = start_program(args, {{"TESMAR_TEST_ROOT_HOLD", working_hold.folder().string()}});
  ASSERT_TRUE(working) << working.error();
  const EndsWithTest working_ends(*working);
  const auto working_copy = working_hold.wait_until_held(*working);
  ASSERT_TRUE(working_copy);
  const fs::path working_folder = fs::path(*working_copy).parent_path();
  // By its hold the second run has removed the killed run's folder.
  EXPECT_THAT(entries(copies_.path()), ElementsAre(working_folder.filename()));

  // Runs with no hold to the end while the second run still holds.
  auto another = start_program(args);
  ASSERT_TRUE(another) << another.error();
  const EndsWithTest another_ends(*another);
  EXPECT_EQ(another->wait().value(), 0);
  // The held run's folder and copy are left untouched.
  EXPECT_THAT(entries(copies_.path()), ElementsAre(working_folder.filename()));
  EXPECT_EQ(testing::read_text_file(*working_copy), good);

  working_hold.release(*working);
  EXPECT_EQ(working->wait().value(), 0);
  EXPECT_THAT(entries(copies_.path()), IsEmpty());
  // Two installs: the third run's and the released run's; the killed run recorded none.
  EXPECT_THAT(recorded(), MatchesRegex("(install " + copies_.path().string() + "/tesmar-update-[A-Za-z0-9]{8}/" +
                                       "update\\.deb " + testing::sha256_hex(good) + " 644\n){2}"));
}

}  // namespace
}  // namespace tesmar::updater
