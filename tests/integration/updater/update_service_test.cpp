// The update service on a private system bus (support/private_system_bus.h), started by the bus
// as the system would start it: whom it installs for, what it refuses of the descriptor it is
// handed and of the package, that it installs only its own checked copy, that nothing of its
// caller's process reaches it or the package tool it starts, that no caller holds back another,
// and that an installation runs to its end. The package tool is the stand-in of the tests, so
// nothing is installed; callers other than root are "daemon", whom polkit authorises, and
// "nobody", whom it does not (or, where a case says so, never answers).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "platform/update_service.h"
#include "support/hold_point.h"
#include "support/other_user.h"
#include "support/private_system_bus.h"
#include "support/resident_memory.h"
#include "support/stalling_fuse_file.h"
#include "update_fixtures.h"
#include "updater/deb_package.h"
#include "updater/package_size.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::HoldPoint;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::MinisignKey;
using ::testing::SizeIs;
using testing::TempDir;
using ::testing::UnorderedElementsAre;

constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = testing::kOtherUser;
constexpr const char* kServiceName = "app.tesmar.desktop.UpdateInstaller";

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry : fs::directory_iterator(folder, missing)) names.push_back(entry.path().filename());
  return names;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// `command` run as `user`, without root's groups.
platform::ProcessCommand as_user(uid_t user, std::vector<std::string> command) {
  platform::ProcessCommand as;
  as.program = "/usr/bin/setpriv";
  as.args = {"--reuid=" + std::to_string(user), "--regid=" + std::to_string(user), "--clear-groups", "--"};
  as.args.insert(as.args.end(), std::make_move_iterator(command.begin()), std::make_move_iterator(command.end()));
  return as;
}

struct stat status_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info;
}

// What /proc tells of a process: its state letter, parent, session, controlling terminal and nice
// value.
struct ProcessState {
  char state = '?';
  long parent = 0;
  long session = 0;
  long terminal = 0;
  long nice = 0;
};

ProcessState state_of(std::uint32_t id) {
  const std::string text = testing::read_text_file("/proc/" + std::to_string(id) + "/stat");
  const auto name_end = text.rfind(") ");
  if (name_end == std::string::npos) return {};
  // The fields after the command's name, which may hold blanks, from the state on.
  std::istringstream rest(text.substr(name_end + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 17) return {};
  return {fields[0][0], std::stol(fields[1]), std::stol(fields[3]), std::stol(fields[4]), std::stol(fields[16])};
}

// The "process P parent Q group G session S terminal T" line of what the package tool saw.
ProcessState seen_process(const std::string& seen) {
  ProcessState found;
  for (const std::string& line : lines_of(seen)) {
    if (!line.starts_with("process ")) continue;
    std::istringstream words(line);
    std::string word;
    long id = 0;
    long group = 0;
    words >> word >> id >> word >> found.parent >> word >> group >> word >> found.session >> word >> found.terminal;
  }
  return found;
}

// ionice's answer for a process: "none: prio 0", "idle", ...
std::string io_priority(std::uint32_t id) {
  platform::ProcessCommand ionice;
  ionice.program = "/usr/bin/ionice";
  ionice.args = {"-p", std::to_string(id)};
  auto said = platform::run_process_output(ionice);
  return said ? lines_of(said->stdout_bytes).at(0) : said.error();
}

// The exit code of a shell script run as nobody, with `path` as $1.
int as_nobody(const std::string& script, const fs::path& path) {
  auto ran = testing::run_as_other_user(script, {path.string()});
  return ran ? ran->exit_code : -1;
}

// Waits, for as long as a loaded machine may need, until `done`; whether it came.
bool eventually(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Every process of the session `session`.
std::vector<std::uint32_t> session_members(long session) {
  std::vector<std::uint32_t> members;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code gone;
    if (!fs::exists(entry.path() / "stat", gone)) continue;
    const auto id = static_cast<std::uint32_t>(std::stoul(name));
    if (state_of(id).session == session) members.push_back(id);
  }
  return members;
}

void signal_session(long session, int signal) {
  for (const std::uint32_t id : session_members(session)) ::kill(static_cast<pid_t>(id), signal);
}

// What the package tool saw, but for the lines that name what differs from run to run: its own
// process and the descriptors it holds.
std::vector<std::string> without_lines_of_this_run(const std::string& seen) {
  std::vector<std::string> lines = lines_of(seen);
  std::erase_if(
      lines, [](const std::string& line) { return line.starts_with("process ") || line.starts_with("descriptor "); });
  return lines;
}

// A process that the test does not own as a child (the package tool runs on without its service)
// and that must not outlive it.
class EndedWithTest {
 public:
  explicit EndedWithTest(std::uint32_t id) : id_(id) {}
  ~EndedWithTest() {
    if (testing::process_alive(id_)) ::kill(static_cast<pid_t>(id_), SIGKILL);
  }
  EndedWithTest(const EndedWithTest&) = delete;
  EndedWithTest& operator=(const EndedWithTest&) = delete;

 private:
  std::uint32_t id_;
};

// What a started program printed up to the line `last`, waiting at most a minute for it.
std::vector<std::string> lines_until(platform::PipeReader& output, const std::string& last) {
  std::string said;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::array<char, 4096> buffer{};
  while (said.find("\n" + last + "\n") == std::string::npos && !said.starts_with(last + "\n")) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    pollfd ready{output.native_fd(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    auto got = output.read(buffer.data(), buffer.size());
    if (!got || *got == 0) break;
    said.append(buffer.data(), *got);
  }
  return lines_of(said);
}

// The number of descriptors the process has open.
std::size_t open_descriptors(std::uint32_t id) {
  std::error_code gone;
  const auto listing = fs::directory_iterator("/proc/" + std::to_string(id) + "/fd", gone);
  return gone ? 0 : static_cast<std::size_t>(std::distance(listing, fs::directory_iterator()));
}

// The highest resident memory of the process so far, in KiB.
std::uint64_t peak_resident_kib(std::uint32_t id) {
  const std::string status = testing::read_text_file("/proc/" + std::to_string(id) + "/status");
  for (const std::string& line : lines_of(status)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// What follows `name` on the first line that begins with it.
std::string seen_field(const std::string& seen, const std::string& name) {
  for (const std::string& line : lines_of(seen)) {
    if (line.starts_with(name)) return line.substr(name.size());
  }
  return "";
}

// A pseudo-terminal, whose other end a caller takes as its controlling terminal.
class Terminal {
 public:
  Terminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) name_ = ::ptsname(master_);
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& name() const { return name_; }
  // What the user types: Ctrl-Z, Ctrl-C.
  void type(char key) const { EXPECT_EQ(::write(master_, &key, 1), 1); }

 private:
  int master_;
  std::string name_;
};

class UpdateServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the service runs as root";
    ASSERT_EQ(key_.error(), "");
    bus_ = start_bus();
    ASSERT_EQ(bus_->error(), "");
    std::cout << "polkit's answers come from " << (bus_->real_polkit() ? "polkitd" : "the stand-in authority") << "\n";
    // Callers of every user read the packages.
    fs::permissions(root_.path(), fs::perms(0755));
    // A copy of the caller program that every user may run, wherever the build lies.
    fs::copy_file(TESMAR_TEST_UPDATE_CLIENT, client_);
    fs::permissions(client_, fs::perms(0755));
    fs::create_directory(user_);
    fs::permissions(user_, fs::perms(0755));
    fs::create_directory(state_);
    testing::set_installed_version(state_, "0.1.4");
  }

  // `unanswered`: users whom polkit never answers. `stall_ms`: how long a read of the caller's file
  // may make no progress, when not the service's own 30 s.
  std::unique_ptr<testing::PrivateSystemBus> start_bus(std::vector<uid_t> unanswered = {},
                                                       std::optional<int> stall_ms = std::nullopt) const {
    testing::PrivateBusOptions options;
    options.authorised = {0, kDaemon};
    options.unanswered = std::move(unanswered);
    options.environment = {{"TESMAR_TEST_UPDATE_KEY", key_.public_key_base64()},
                           {"TESMAR_TEST_COPY_FOLDER", copies_.string()},
                           {"TESMAR_STAND_IN_DIR", state_.string()},
                           {"TESMAR_TEST_IDLE_MS", "300"},
                           {"TESMAR_TEST_ROOT_HOLD", root_hold_.string()}};
    if (stall_ms) options.environment.emplace_back("TESMAR_TEST_COPY_STALL_MS", std::to_string(*stall_ms));
    return std::make_unique<testing::PrivateSystemBus>(options);
  }

  void restart_bus(std::vector<uid_t> unanswered, std::optional<int> stall_ms = std::nullopt) {
    bus_.reset();
    bus_ = start_bus(std::move(unanswered), stall_ms);
    ASSERT_EQ(bus_->error(), "");
  }

  std::string package(const std::string& version = "0.1.5", const std::string& name = "tesmar",
                      const std::string& architecture = std::string(debian_architecture())) const {
    return testing::debian_package(name, version, architecture, root_.path() / "postinst-ran");
  }

  // A package file that every user may read.
  fs::path put(const std::string& name, std::string_view bytes) const {
    const fs::path file = user_ / name;
    testing::write_text_file(file, bytes);
    fs::permissions(file, fs::perms(0644));
    return file;
  }

  // As the application asks, from this process, which is root's.
  static Status install(const fs::path& file, const std::string& signature, const std::string& version) {
    auto opened = platform::ReadOnlyFile::open(file);
    if (!opened) return fail("cannot open " + file.string());
    return platform::install_through_update_service(*opened, signature, version);
  }

  // The test's caller program as `user`, after `setup` (a shell's commands, which may end with a
  // command that the caller is started through, such as "exec nice -n 19").
  platform::ProcessCommand caller(uid_t user, const fs::path& file, const std::string& signature,
                                  const std::string& version, const std::string& setup = "exec") const {
    auto command =
        as_user(user, {"/bin/sh", "-c", setup + " \"$@\"", "sh", client_.string(), file.string(), signature, version});
    command.pipe_stdout = true;
    return command;
  }

  // Its answer, which must come within a minute.
  std::string answer_as(uid_t user, const fs::path& file, const std::string& signature, const std::string& version,
                        const std::string& setup = "exec") const {
    auto ran = platform::run_process_output(caller(user, file, signature, version, setup), std::chrono::minutes(1));
    if (!ran) return "the caller did not start: " + ran.error();
    if (ran->timed_out) return "no answer within a minute";
    std::string said = ran->stdout_bytes;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }

  // The answer of a caller started with caller(), once it has ended.
  static std::string answer_of(platform::ChildProcess& started) {
    auto output = started.take_stdout();
    std::string said;
    std::array<char, 4096> buffer{};
    for (;;) {
      auto got = output->read(buffer.data(), buffer.size());
      if (!got || *got == 0) break;
      said.append(buffer.data(), *got);
    }
    (void)started.wait();
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }

  // What the authority was asked about `user`, and what was cancelled, one JSON object a line.
  std::vector<nlohmann::json> authority_lines() const {
    std::vector<nlohmann::json> said;
    std::error_code none;
    if (!fs::exists(bus_->authority_record(), none)) return said;
    for (const std::string& line : lines_of(testing::read_text_file(bus_->authority_record()))) {
      said.push_back(nlohmann::json::parse(line));
    }
    return said;
  }
  std::vector<nlohmann::json> questions_about(uid_t user) const {
    std::vector<nlohmann::json> about;
    for (auto& line : authority_lines()) {
      if (line.contains("subject") && line["user"] == user) about.push_back(line);
    }
    return about;
  }
  std::vector<nlohmann::json> cancelled() const {
    std::vector<nlohmann::json> lines;
    for (auto& line : authority_lines()) {
      if (line.contains("cancelled")) lines.push_back(line);
    }
    return lines;
  }

  std::string recorded() const {
    std::error_code none;
    return fs::exists(state_ / "record", none) ? testing::read_text_file(state_ / "record") : "";
  }

  // One line of the stand-in package tool's record of an installed copy of `bytes`.
  std::string installed_copy(std::string_view bytes) const {
    return "install " + copies_.string() + "/update-[A-Za-z0-9]{8}/update\\.deb " + testing::sha256_hex(bytes) + " 644";
  }

  std::uint32_t service() const { return bus_->owner(kServiceName).value_or(0); }

  MinisignKey key_;
  TempDir root_;
  fs::path user_ = root_.path() / "user";
  fs::path state_ = root_.path() / "stand-in";
  fs::path copies_ = root_.path() / "cache";
  fs::path root_hold_ = root_.path() / "root-hold";
  fs::path client_ = root_.path() / "update-client";
  std::unique_ptr<testing::PrivateSystemBus> bus_;
};

TEST_F(UpdateServiceTest, ADescriptorOfNoPackageOrAPackageThatIsNotTheUpdateIsRefusedAndNothingIsInstalled) {
  const std::string ours(debian_architecture());
  const std::string other_architecture = ours == "amd64" ? "arm64" : "amd64";
  const std::string good = package();
  ASSERT_TRUE(good.starts_with("!<arch>\n")) << good;
  const std::string signature = key_.sign(good);
  const std::string other_name = package("0.1.5", "tesmar-other");
  const std::string other_build = package("0.1.5", "tesmar", other_architecture);
  MinisignKey other_key;
  ASSERT_EQ(other_key.error(), "");
  const fs::path pipe = root_.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path empty = put("empty.deb", "");
  const fs::path large = put("large.deb", good);
  fs::resize_file(large, kMaxPackageBytes + 1);
  const auto opened = [](const fs::path& file, int flags) {
    return [file, flags] { return ::open(file.c_str(), flags); };
  };

  struct Case {
    const char* name;
    std::function<int()> descriptor;
    std::string signature;
    std::string offered = "0.1.5";
    std::optional<std::string> installed = "0.1.4";
    std::string error;  // a regular expression
  };
  const std::function<int()> good_file = opened(put("update.deb", good), O_RDONLY);
  const Case cases[] = {
      {"a named pipe", opened(pipe, O_RDONLY | O_NONBLOCK), signature, "0.1.5", "0.1.4",
       "the downloaded package is not a regular file"},
      {"a socket",
       [] {
         int ends[2];
         if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return -1;
         ::close(ends[1]);
         return ends[0];
       },
       signature, "0.1.5", "0.1.4", "the downloaded package is not a regular file"},
      {"a device that never ends", opened("/dev/zero", O_RDONLY), signature, "0.1.5", "0.1.4",
       "the downloaded package is not a regular file"},
      {"a folder", opened(user_, O_RDONLY | O_DIRECTORY), signature, "0.1.5", "0.1.4",
       "the downloaded package is not a regular file"},
      {"an empty file", opened(empty, O_RDONLY), key_.sign(""), "0.1.5", "0.1.4", "the downloaded package is empty"},
      {"a file open for writing only", opened(put("write-only.deb", good), O_WRONLY), signature, "0.1.5", "0.1.4",
       "cannot read the downloaded package: Bad file descriptor \\(os error 9\\)"},
      {"over the size limit", opened(large, O_RDONLY), signature, "0.1.5", "0.1.4",
       "the downloaded package is larger than the 256 MiB allowed"},
      {"a signature over other bytes", good_file, key_.sign(good + "x"), "0.1.5", "0.1.4",
       "the signature does not match the package"},
      {"signed with another key", good_file, other_key.sign(good), "0.1.5", "0.1.4",
       "the package was signed with a different key than the one built into the application"},
      {"a signed file that is no Debian package", opened(put("text.deb", "just text"), O_RDONLY),
       key_.sign("just text"), "0.1.5", "0.1.4", "dpkg-deb ended with exit code 2: .*"},
      {"another package name", opened(put("other.deb", other_name), O_RDONLY), key_.sign(other_name), "0.1.5", "0.1.4",
       "the update package is the Debian package \"tesmar-other\" for \"" + ours + "\", not \"tesmar\" for \"" + ours +
           "\""},
      {"another architecture", opened(put("build.deb", other_build), O_RDONLY), key_.sign(other_build), "0.1.5",
       "0.1.4",
       "the update package is the Debian package \"tesmar\" for \"" + other_architecture + "\", not \"tesmar\" for \"" +
           ours + "\""},
      {"an older package offered as a newer version", good_file, signature, "0.1.6", "0.1.4",
       "the update package is version 0\\.1\\.5, not the offered 0\\.1\\.6"},
      {"the installed version again", good_file, signature, "0.1.5", "0.1.5",
       "the update package's version 0\\.1\\.5 is not newer than the installed 0\\.1\\.5"},
      {"older than the installed version", good_file, signature, "0.1.5", "0.2.0",
       "the update package's version 0\\.1\\.5 is not newer than the installed 0\\.2\\.0"},
      {"nothing installed to update", good_file, signature, "0.1.5", std::nullopt,
       "the Debian package \"tesmar\" is not installed on this system, so it has nothing to update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::set_installed_version(state_, c.installed);
    const int descriptor = c.descriptor();
    ASSERT_GE(descriptor, 0);
    const Status installed =
        platform::install_through_update_service(platform::ReadOnlyFile::adopt(descriptor), c.signature, c.offered);
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), MatchesRegex(c.error));
    EXPECT_THAT(entries(copies_), IsEmpty());
    EXPECT_EQ(recorded(), "");
  }
  EXPECT_FALSE(fs::exists(root_.path() / "postinst-ran"));
}

TEST_F(UpdateServiceTest, TheServiceInstallsItsOwnCopyOnlyForWhomPolkitAuthorisesAndEndsWhenIdle) {
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const struct {
    const char* name;
    std::optional<uid_t> caller;  // this process, root's, when none
    bool legacy;
    std::string answer;
  } cases[] = {
      {"root, signature over the digest (ED)", std::nullopt, false, "installed"},
      {"an authorised user, signature over the bytes (Ed)", kDaemon, true, "installed"},
      {"a user polkit does not authorise", kNobody, false,
       "no authorisation was given to install the update (polkit did not authorise it)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state_ / "record");
    const std::string signature = key_.sign(good, c.legacy);
    std::string answer;
    if (c.caller) {
      answer = answer_as(*c.caller, file, signature, "0.1.5");
    } else {
      const Status installed = install(file, signature, "0.1.5");
      answer = installed ? "installed" : installed.error();
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_THAT(recorded(), MatchesRegex(c.answer == "installed" ? installed_copy(good) + "\n" : ""));
    EXPECT_THAT(entries(copies_), IsEmpty());
    // The user's file is left as it was.
    EXPECT_EQ(testing::read_text_file(file), good);
    if (!bus_->real_polkit()) {
      // Asked about the caller's own connection, never about the service's or a process id.
      const auto asked = lines_of(testing::read_text_file(bus_->authority_record()));
      ASSERT_FALSE(asked.empty());
      const auto question = nlohmann::json::parse(asked.back());
      EXPECT_EQ(question["subject"][0], "system-bus-name");
      EXPECT_EQ(question["user"], c.caller.value_or(0));
      EXPECT_EQ(question["caller"], 0);
      EXPECT_EQ(question["action"], "app.tesmar.desktop.install-update");
      EXPECT_EQ(question["flags"], 1) << "the user may be asked for a password";
    }
  }
  EXPECT_FALSE(fs::exists(root_.path() / "postinst-ran"));

  // The service that installed last, which started the package tool, and any other.
  const auto installer = static_cast<std::uint32_t>(seen_process(testing::read_text_file(state_ / "seen")).parent);
  ASSERT_NE(installer, 0u);
  EXPECT_TRUE(eventually([&] { return !testing::process_alive(installer) && !bus_->owner(kServiceName); }))
      << "the service does not end when idle";
}

// A caller makes everything it may narrower or stranger for whatever it starts: the mask lets
// everyone write, few files and little stack, no locked memory, one CPU, the lowest priorities,
// another folder, signals ignored and blocked. None of it reaches the service, and the package tool
// gets the service's own values, plus what a root shell gives. Meanwhile, once the copy is made
// and nothing of it is checked yet, no other user reaches it.
TEST_F(UpdateServiceTest, NothingOfTheCallersProcessReachesTheServiceOrThePackageTool) {
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  ASSERT_EQ(answer_as(kDaemon, file, signature, "0.1.5"), "installed");
  const std::string plain = testing::read_text_file(state_ / "seen");

  const std::string ignore_and_block =
      "import os, signal, sys\n"
      "for s in (signal.SIGHUP, signal.SIGINT, signal.SIGTERM, signal.SIGCHLD, signal.SIGPIPE):\n"
      "    signal.signal(s, signal.SIG_IGN)\n"
      "signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGUSR1, signal.SIGALRM})\n"
      "os.execv(sys.argv[1], sys.argv[1:])\n";
  HoldPoint hold(root_hold_);
  auto hostile = platform::spawn_process(
      caller(kDaemon, file, signature, "0.1.5",
             "umask 000; ulimit -n 256; ulimit -s 2048; ulimit -l 0; cd /tmp; exec taskset -c 0 nice -n 19 ionice -c 3 "
             "/usr/bin/python3 -c '" +
                 ignore_and_block + "'"));
  ASSERT_TRUE(hostile) << hostile.error();
  const auto copy = hold.wait_until_held(*hostile);
  ASSERT_TRUE(copy) << "the service made no copy";
  const std::uint32_t running = service();
  ASSERT_NE(running, 0u);
  const std::string proc = "/proc/" + std::to_string(running);
  const std::string service_status = testing::read_text_file(proc + "/status");
  const std::string service_limits = testing::read_text_file(proc + "/limits");
  const ProcessState service_state = state_of(running);
  const ProcessState caller_state = state_of(hostile->id());
  // The caller did set what it meant to.
  const std::string callers = "/proc/" + std::to_string(hostile->id());
  const std::string caller_status = testing::read_text_file(callers + "/status");
  EXPECT_EQ(seen_field(caller_status, "Umask:"), "\t0000");
  EXPECT_EQ(seen_field(caller_status, "Cpus_allowed_list:"), "\t0");
  EXPECT_NE(seen_field(caller_status, "SigBlk:"), "\t0000000000000000");
  EXPECT_EQ(caller_state.nice, 19);
  EXPECT_EQ(io_priority(hostile->id()), "idle");
  EXPECT_THAT(lines_of(testing::read_text_file(callers + "/limits")),
              Contains(MatchesRegex("Max open files +256 +256 +files *")));
  const std::string service_io = io_priority(running);
  EXPECT_THAT(lines_of(service_status), Contains("Umask:\t0077"));
  const fs::path folder = fs::path(*copy).parent_path();
  EXPECT_EQ(status_of(copies_).st_mode, S_IFDIR | 0711);
  EXPECT_EQ(status_of(folder).st_mode, S_IFDIR | 0700);
  EXPECT_EQ(status_of(*copy).st_mode, S_IFREG | 0600);
  EXPECT_EQ(status_of(*copy).st_uid, 0u);
  EXPECT_EQ(testing::read_text_file(*copy), good);
  EXPECT_NE(as_nobody("cat \"$1\" >/dev/null 2>&1", *copy), 0);
  EXPECT_NE(as_nobody("cd \"$1\" 2>/dev/null", folder), 0);
  hold.release(*hostile);
  EXPECT_EQ(hostile->wait().value(), 0);
  EXPECT_THAT(recorded(), MatchesRegex("(" + installed_copy(good) + "\n){2}"));
  const std::string seen = testing::read_text_file(state_ / "seen");

  // The same as for a caller that changed nothing.
  EXPECT_EQ(without_lines_of_this_run(seen), without_lines_of_this_run(plain));
  // What a root shell gives, and of the service's open only what it holds while it runs: the folder
  // of the copy, and the folder of the copies, which is the lock of an installation.
  const std::vector<std::string> lines = lines_of(seen);
  for (const char* line : {"umask 0022", "folder /", "Umask:\t0022", "SigBlk:\t0000000000000000", "input /dev/null"}) {
    EXPECT_THAT(lines, Contains(line));
  }
  std::vector<std::string> descriptors = lines;
  std::erase_if(descriptors, [](const std::string& line) { return !line.starts_with("descriptor "); });
  EXPECT_THAT(descriptors,
              UnorderedElementsAre(MatchesRegex("descriptor [0-9]+ " + copies_.string()),
                                   MatchesRegex("descriptor [0-9]+ " + copies_.string() + "/update-[A-Za-z0-9]{8}")));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_THAT(
      std::vector(lines.end() - 4, lines.end()),
      ElementsAre("DEBIAN_FRONTEND=noninteractive", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                  "PWD=/", "TESMAR_STAND_IN_DIR=" + state_.string()));
  // The service's own limits, processors, priorities and signals, but for the one the service
  // ignores for itself.
  EXPECT_NE(seen.find(service_limits), std::string::npos) << seen << "\nthe service's:\n" << service_limits;
  for (const char* field : {"Cpus_allowed_list:", "NoNewPrivs:"}) {
    EXPECT_EQ(seen_field(seen, field), seen_field(service_status, field)) << field;
  }
  EXPECT_EQ(seen_field(seen, "nice "), std::to_string(service_state.nice));
  EXPECT_EQ(seen_field(seen, "io "), service_io);
  const auto ignored = [](const std::string& status) {
    return std::stoull(seen_field(status, "SigIgn:"), nullptr, 16);
  };
  EXPECT_EQ(ignored(seen), ignored(service_status) & ~(1ULL << (SIGPIPE - 1)));
  // Neither of them in the caller's session, nor at a terminal.
  const ProcessState tool_state = seen_process(seen);
  for (const ProcessState& state : {service_state, tool_state}) {
    EXPECT_NE(state.session, caller_state.session);
    EXPECT_EQ(state.terminal, 0);
  }
}

// The attack that a program of the user's made through a terminal when the root side was its
// child: the caller runs in a session of its own with a terminal, and while the package tool works
// it stops and continues everything in its session, by keys and by signals, and ends itself.
// Neither the service nor the package tool is in that session; what is installed is the checked
// copy, and the service answers the next caller, who waited for it meanwhile.
TEST_F(UpdateServiceTest, ACallerAtATerminalReachesNeitherTheServiceNorThePackageToolWithItsSignals) {
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  Terminal terminal;
  ASSERT_FALSE(terminal.name().empty());
  HoldPoint tool_hold(state_ / "hold");
  // A session of its own with the terminal as its controlling terminal, led by a program that
  // starts the caller in a group of its own and makes that the terminal's foreground, as a shell
  // does a command: the keys reach the caller.
  const std::string leader =
      "import os, sys\n"
      "caller = os.fork()\n"
      "if caller == 0:\n"
      "    os.setpgid(0, 0)\n"
      "    os.execv(sys.argv[1], sys.argv[1:])\n"
      "os.setpgid(caller, caller)\n"
      "os.tcsetpgrp(0, caller)\n"
      "while True:\n"
      "    _, status = os.waitpid(caller, os.WUNTRACED)\n"
      "    if not os.WIFSTOPPED(status):\n"
      "        sys.exit(1)\n";
  const auto leading =
      as_user(kDaemon, {"/usr/bin/python3", "-c", leader, client_.string(), file.string(), signature, "0.1.5"});
  platform::ProcessCommand at_terminal;
  at_terminal.program = "/bin/sh";
  at_terminal.args = {"-c", "exec setsid --ctty --wait \"$@\" <\"$0\" >\"$0\" 2>&1", terminal.name(), leading.program};
  at_terminal.args.insert(at_terminal.args.end(), leading.args.begin(), leading.args.end());
  auto session = platform::spawn_process(at_terminal);
  ASSERT_TRUE(session) << session.error();
  const auto held = tool_hold.wait_until_held(*session);
  ASSERT_TRUE(held) << "the package tool did not start";
  const auto tool = static_cast<std::uint32_t>(std::stoul(*held));
  const std::uint32_t running = service();
  ASSERT_NE(running, 0u);
  const auto child_of = [](std::uint32_t parent) {
    std::uint32_t child = 0;
    std::istringstream(
        testing::read_text_file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children")) >>
        child;
    return child;
  };
  const std::uint32_t session_leader = child_of(session->id());
  const std::uint32_t attacker = child_of(session_leader);
  ASSERT_NE(attacker, 0u);
  const long attackers_session = state_of(attacker).session;
  ASSERT_EQ(attackers_session, static_cast<long>(session_leader));
  const auto untouched = [&](const char* after) {
    SCOPED_TRACE(after);
    for (const std::uint32_t id : {running, tool}) {
      const ProcessState state = state_of(id);
      EXPECT_NE(state.state, 'T');
      EXPECT_NE(state.session, attackers_session);
      EXPECT_EQ(state.terminal, 0);
    }
  };
  const auto stopped = [&] { return state_of(attacker).state == 'T'; };

  terminal.type('\x1a');  // Ctrl-Z
  ASSERT_TRUE(eventually(stopped)) << "Ctrl-Z did not stop the caller";
  untouched("Ctrl-Z");
  signal_session(attackers_session, SIGCONT);
  ASSERT_TRUE(eventually([&] { return !stopped(); }));
  signal_session(attackers_session, SIGSTOP);
  ASSERT_TRUE(eventually(stopped));
  untouched("SIGSTOP to the session");
  signal_session(attackers_session, SIGCONT);
  terminal.type('\x03');  // Ctrl-C
  EXPECT_NE(session->wait().value(), 0) << "Ctrl-C did not end the caller";
  untouched("Ctrl-C");

  auto next = platform::spawn_process(caller(kDaemon, file, signature, "0.1.5"));
  ASSERT_TRUE(next) << next.error();
  tool_hold.release([&] { return testing::process_alive(tool); });
  EXPECT_EQ(next->wait().value(), 0) << "the service did not answer the next caller";
  EXPECT_THAT(recorded(), MatchesRegex("(" + installed_copy(good) + "\n){2}"));
  EXPECT_THAT(entries(copies_), IsEmpty());
}

// The service is ended while the package tool works, which changed its effective user and back
// first, as apt-get does: the installation runs to its end, and its folder stays where no other user
// can change, move or replace anything. The next request leaves that folder alone and installs only
// once that installation has ended; a later one removes the folder.
TEST_F(UpdateServiceTest, AnInstallationThatHasBegunRunsToItsEndWhenTheServiceIsEndedAndTheNextWaitsForIt) {
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  HoldPoint tool_hold(state_ / "hold");
  auto first = platform::spawn_process(caller(kDaemon, file, signature, "0.1.5"));
  ASSERT_TRUE(first) << first.error();
  const auto held = tool_hold.wait_until_held(*first);
  ASSERT_TRUE(held) << "the package tool did not start";
  const auto tool = static_cast<std::uint32_t>(std::stoul(*held));
  const EndedWithTest tool_ends(tool);
  const std::uint32_t running = service();
  ASSERT_NE(running, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(running), SIGKILL), 0);
  EXPECT_EQ(first->wait().value(), 1);
  ASSERT_TRUE(eventually([&] { return !testing::process_alive(running); }));
  EXPECT_TRUE(testing::process_alive(tool)) << "the package tool ended with the service";
  EXPECT_EQ(recorded(), "");

  const auto left = entries(copies_);
  ASSERT_THAT(left, SizeIs(1));
  const fs::path folder = copies_ / left[0];
  EXPECT_EQ(status_of(copies_).st_uid, 0u);
  EXPECT_EQ(status_of(copies_).st_mode, S_IFDIR | 0711);
  EXPECT_EQ(status_of(folder).st_uid, 0u);
  EXPECT_EQ(status_of(folder / "update.deb").st_uid, 0u);
  const struct {
    const char* name;
    std::string script;
  } attempts[] = {
      {"a folder of its own beside it", "mkdir \"$1/../mine\""},
      {"another name for it", "mv \"$1\" \"$1-moved\""},
      {"it gone", "rm -rf \"$1\""},
      {"another copy in it", "echo x >\"$1/update.deb\""},
      {"a file of its own in it", "echo x >\"$1/mine\""},
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    EXPECT_NE(as_nobody(attempt.script + " 2>/dev/null", folder), 0);
  }
  EXPECT_EQ(entries(copies_), left);
  EXPECT_EQ(testing::read_text_file(folder / "update.deb"), good);

  // The next request's copy is made and checked beside the held folder; then it waits.
  auto next = platform::spawn_process(caller(kDaemon, file, signature, "0.1.5"));
  ASSERT_TRUE(next) << next.error();
  ASSERT_TRUE(eventually([&] { return lines_of(testing::read_text_file(state_ / "queried")).size() == 2; }))
      << "the next request was not checked";
  EXPECT_THAT(entries(copies_), SizeIs(2));
  EXPECT_THAT(entries(copies_), Contains(left[0]));
  EXPECT_EQ(recorded(), "") << "installed beside the installation that runs";
  tool_hold.release([&] { return testing::process_alive(tool); });
  EXPECT_EQ(next->wait().value(), 0);
  EXPECT_THAT(recorded(), MatchesRegex("install " + folder.string() + "/update\\.deb " + testing::sha256_hex(good) +
                                       " 644\n" + installed_copy(good) + "\n"));
  EXPECT_THAT(entries(copies_), ElementsAre(left[0]));

  const Status installed = install(file, signature, "0.1.5");
  EXPECT_TRUE(installed) << installed.error();
  EXPECT_THAT(entries(copies_), IsEmpty());
}

// Someone is asked for the administrator's password and never answers. Meanwhile the service
// serves everyone else; once that user's program leaves the bus, the question is withdrawn, and
// the service ends when idle.
TEST_F(UpdateServiceTest, AnUnansweredPasswordDialogHoldsBackNoOtherCallerAndIsWithdrawnWhenItsCallerLeaves) {
  restart_bus({kNobody});
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  auto waiting = platform::spawn_process(caller(kNobody, file, signature, "0.1.5"));
  ASSERT_TRUE(waiting) << waiting.error();
  ASSERT_TRUE(eventually([&] { return questions_about(kNobody).size() == 1; })) << "polkit was not asked";
  const std::uint32_t running = service();
  ASSERT_NE(running, 0u);

  EXPECT_EQ(answer_as(kDaemon, file, signature, "0.1.5"), "installed");
  EXPECT_THAT(recorded(), MatchesRegex(installed_copy(good) + "\n"));
  EXPECT_FALSE(waiting->try_wait().value()) << "the unanswered caller was answered";
  EXPECT_THAT(cancelled(), IsEmpty());

  ASSERT_TRUE(waiting->terminate());
  (void)waiting->wait();
  ASSERT_TRUE(eventually([&] { return cancelled().size() == 1; })) << "the question was not withdrawn";
  const auto withdrawn = cancelled().front();
  EXPECT_EQ(withdrawn["cancelled"], questions_about(kNobody).front()["cancellation"]);
  EXPECT_EQ(withdrawn["caller"], 0);
  EXPECT_EQ(withdrawn["pending"], true);
  EXPECT_TRUE(eventually([&] { return !testing::process_alive(running) && !bus_->owner(kServiceName); }))
      << "the service does not end when idle";
  EXPECT_THAT(entries(copies_), IsEmpty());
}

// While a caller's first request waits for a password, the same caller sends call after call, each
// with a descriptor and a signature of a MiB, half of them asking for no answer: each is refused at
// once, and the service keeps nothing of them. A call from anyone whose signature or version is
// longer than an update's can be is refused before polkit is asked.
TEST_F(UpdateServiceTest, FurtherCallsOfACallerWithARequestInProgressAreRefusedAtOnceAndKeepNothing) {
  restart_bus({kNobody});
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  auto first = platform::spawn_process(caller(kNobody, file, signature, "0.1.5"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(eventually([&] { return questions_about(kNobody).size() == 1; })) << "polkit was not asked";
  const std::uint32_t running = service();
  ASSERT_NE(running, 0u);
  const std::size_t descriptors_before = open_descriptors(running);
  const std::uint64_t peak_before = peak_resident_kib(running);

  constexpr int kCalls = 50;
  auto flooding = as_user(kNobody, {client_.string(), "--more", std::to_string(kCalls), std::to_string(1 << 20),
                                    file.string(), signature, "0.1.5"});
  flooding.pipe_stdout = true;
  auto calling = platform::spawn_process(flooding);
  ASSERT_TRUE(calling) << calling.error();
  auto output = calling->take_stdout();
  const std::vector<std::string> said = lines_until(*output, "sent");
  ASSERT_THAT(said, SizeIs(kCalls + 2));
  for (int i = 0; i <= kCalls; ++i) EXPECT_EQ(said[i], "refused: a request of this caller is already in progress");
  // Its first request holds one.
  EXPECT_LE(open_descriptors(running), descriptors_before + 2);
  if (testing::kResidentMemoryTellsTheTruth) {
    const std::uint64_t grown = peak_resident_kib(running) - peak_before;
    EXPECT_LT(grown, 16u * 1024) << "KiB; the calls carried " << 2 * kCalls + 1 << " MiB";
  }
  EXPECT_THAT(questions_about(kNobody), SizeIs(2));

  const struct {
    const char* name;
    std::string signature;
    std::string version;
    std::string error;
  } too_long[] = {
      {"a signature of more than 4 KiB", std::string(4097, 'x'), "0.1.5",
       "the signature is longer than the 4096 bytes allowed"},
      {"a version of more than 256 bytes", signature, std::string(257, '1'),
       "the version is longer than the 256 bytes allowed"},
  };
  for (const auto& c : too_long) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install(file, c.signature, c.version).error(), c.error);
  }
  EXPECT_THAT(questions_about(0), IsEmpty());
  for (auto* program : {&*first, &*calling}) ASSERT_TRUE(program->terminate());
  for (auto* program : {&*first, &*calling}) (void)program->wait();
  EXPECT_EQ(recorded(), "");
}

// A caller hands over a file whose reads never answer, as on a FUSE mount whose server hangs. While
// the service's copy waits in such a read, others are served; a request whose caller leaves
// meanwhile is dropped, and one whose read makes no progress for the time allowed fails.
TEST_F(UpdateServiceTest, AFileWhoseReadsNeverAnswerHoldsBackNoOtherCallerAndFailsItsRequestInTime) {
  const std::string good = package();
  const fs::path file = put("update.deb", good);
  const std::string signature = key_.sign(good);
  const fs::path mount_point = root_.path() / "fuse";
  fs::create_directory(mount_point);
  fs::permissions(mount_point, fs::perms(0755));
  const testing::StallingFuseFile stalling(mount_point, good.size());
  if (!stalling.error().empty()) GTEST_SKIP() << stalling.error();

  auto stalled = platform::spawn_process(caller(kDaemon, stalling.file(), signature, "0.1.5"));
  ASSERT_TRUE(stalled) << stalled.error();
  ASSERT_TRUE(eventually([&] { return stalling.waiting_reads() >= 1; })) << "the service did not read the file";
  const std::uint32_t running = service();
  EXPECT_EQ(answer_as(kDaemon, file, signature, "0.1.5"), "installed");
  EXPECT_THAT(recorded(), MatchesRegex(installed_copy(good) + "\n"));
  EXPECT_FALSE(stalled->try_wait().value()) << "the stalled caller was answered";
  EXPECT_THAT(entries(copies_), SizeIs(1));
  ASSERT_TRUE(stalled->terminate());
  (void)stalled->wait();
  EXPECT_TRUE(eventually([&] { return entries(copies_).empty(); })) << "the dropped request's copy stays";
  EXPECT_TRUE(eventually([&] { return !testing::process_alive(running) && !bus_->owner(kServiceName); }))
      << "the service does not end when idle";

  restart_bus({}, 1000);
  EXPECT_EQ(answer_as(kDaemon, stalling.file(), signature, "0.1.5"),
            "reading the downloaded package made no progress for 1 s");
  EXPECT_GE(stalling.waiting_reads(), 2u);
  EXPECT_THAT(entries(copies_), IsEmpty());
  EXPECT_THAT(recorded(), MatchesRegex(installed_copy(good) + "\n"));
}

// The caller rewrites its file, the same file its descriptor is open on, once the service has
// made its copy and before it checks it, with another package of the same name, version and
// architecture: the package tool gets exactly the copy that was checked, and a package that is
// not signed is never installed.
TEST_F(UpdateServiceTest, ThePackageToolGetsExactlyTheCheckedCopyWhateverTheCallerWritesToItsFileMeanwhile) {
  const std::string good = package();
  const std::string unsigned_package =
      testing::debian_package("tesmar", "0.1.5", std::string(debian_architecture()), root_.path() / "other-postinst");
  ASSERT_NE(unsigned_package, good);
  const std::string signature = key_.sign(good);
  const struct {
    const char* name;
    std::string copied;
    std::string written_afterwards;
    std::string answer;
  } cases[] = {
      {"the signed package copied, another written afterwards", good, unsigned_package, "installed"},
      {"another package copied, the signed one written afterwards", unsigned_package, good,
       "the signature does not match the package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(state_ / "record");
    const fs::path file = put("update.deb", c.copied);
    const auto inode = status_of(file).st_ino;
    HoldPoint hold(root_hold_);
    auto asking = platform::spawn_process(caller(kDaemon, file, signature, "0.1.5"));
    ASSERT_TRUE(asking) << asking.error();
    const auto copy = hold.wait_until_held(*asking);
    ASSERT_TRUE(copy) << "the service made no copy";
    EXPECT_EQ(testing::read_text_file(*copy), c.copied);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.written_afterwards;
    ASSERT_EQ(status_of(file).st_ino, inode);
    ASSERT_EQ(testing::read_text_file(file), c.written_afterwards);
    hold.release(*asking);
    EXPECT_EQ(answer_of(*asking), c.answer);
    EXPECT_THAT(recorded(), MatchesRegex(c.answer == "installed" ? installed_copy(good) + "\n" : ""));
    EXPECT_THAT(entries(copies_), IsEmpty());
  }
}

// The package's bus policy: a program of another user cannot pose as the service.
TEST_F(UpdateServiceTest, OnlyRootMayOwnTheServicesName) {
  for (const uid_t user : {kDaemon, kNobody}) {
    SCOPED_TRACE(user);
    const auto own =
        as_user(user, {"/usr/bin/gdbus", "call", "--system", "--dest", "org.freedesktop.DBus", "--object-path",
                       "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.RequestName", kServiceName, "4"});
    auto asked = platform::run_process_output(own);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_NE(asked->exit_code, 0);
    EXPECT_THAT(asked->stderr_bytes, ::testing::HasSubstr("org.freedesktop.DBus.Error.AccessDenied"));
  }
  EXPECT_EQ(bus_->owner(kServiceName), std::nullopt);
}

TEST_F(UpdateServiceTest, WithoutASystemBusOrWithoutTheServiceTheCallerIsToldSoBeforeAnything) {
  EXPECT_TRUE(platform::check_update_service_reachable());
  {
    testing::PrivateBusOptions options;
    options.update_service = false;
    const testing::PrivateSystemBus without_service(options);
    ASSERT_EQ(without_service.error(), "");
    EXPECT_EQ(platform::check_update_service_reachable().error(),
              "the update service app.tesmar.desktop.UpdateInstaller is neither running nor installed on the system "
              "bus");
    const std::string good = package();
    EXPECT_EQ(install(put("update.deb", good), key_.sign(good), "0.1.5").error(),
              "the update service app.tesmar.desktop.UpdateInstaller did not install the update: The name "
              "app.tesmar.desktop.UpdateInstaller was not provided by any .service files");
  }
  {
    testing::ScopedEnv no_bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root_.path() / "no-bus").string());
    EXPECT_EQ(platform::check_update_service_reachable().error(),
              "cannot reach the system bus: Could not connect: No such file or directory");
  }
  EXPECT_EQ(recorded(), "");
}

}  // namespace
}  // namespace tesmar::updater
