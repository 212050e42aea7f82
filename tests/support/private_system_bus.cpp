/*
 * Puts a root test program into a private mount namespace with an empty tmpfs over /run/dbus, and
 * sets up D-Bus system buses of its own. PrivateSystemBus works in three steps in its constructor.
 * First it decides whether the real polkitd can be used, and if so bind-mounts a generated rule
 * and the package's policy over polkit's fixed folders. Then it writes service files and a
 * bus.conf into its temporary folder. Last it forks dbus-daemon on that configuration and waits
 * for its address. owner() asks the bus which process holds a name. The destructor uses it to kill
 * those processes along with the daemon's session, then undoes the binds in reverse order.
 */
#include "support/private_system_bus.h"

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/process.h"

// Lets start() copy the whole environment into the daemon's envp.
extern char** environ;

namespace tesmar::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPolkitd = "/usr/lib/polkit-1/polkitd";
constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
// Where polkitd reads actions and rules; it cannot be told another place.
constexpr const char* kPolkitActions = "/usr/share/polkit-1/actions";
constexpr const char* kPolkitRuleFolders[] = {"/etc/polkit-1/rules.d", "/usr/share/polkit-1/rules.d"};

// Set only by enter_private_mount_namespace. Binding over polkit's system folders is allowed only
// when it is true, so those binds cannot reach the machine's own mounts.
bool private_namespace = false;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  // Overwrites any earlier file; setting the mode afterwards keeps the umask from deciding it.
  std::ofstream(path) << text;
  fs::permissions(path, mode);
}

std::string service_file(const std::string& name, const std::string& exec) {
  // For example, ("a.b", "/x") gives "[D-BUS Service]\nName=a.b\nExec=/x\nUser=root\n".
  return "[D-BUS Service]\nName=" + name + "\nExec=" + exec + "\nUser=root\n";
}

std::string user_name(uid_t user) {
  const passwd* entry = ::getpwuid(user);
  // Falls back to the number, so a uid without a passwd entry such as 1234 becomes "1234" in the
  // rule.
  return entry != nullptr ? entry->pw_name : std::to_string(user);
}

}  // namespace

bool enter_private_mount_namespace() {
  // Needs root. Fails without marking anything if unshare fails; the later failures return false
  // too, though the namespace has already been unshared.
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // The tmpfs hides the machine's bus socket from everything in this namespace. A machine without
  // /run/dbus has nothing to hide.
  if (fs::is_directory("/run/dbus") &&
      ::mount("tmpfs", "/run/dbus", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0) {
    return false;
  }
  private_namespace = true;
  return true;
}

bool in_private_mount_namespace() { return private_namespace; }

PrivateSystemBus::PrivateSystemBus(PrivateBusOptions options) {
  // Opened up so that users other than the test's, polkitd among them, can reach the socket and
  // files inside.
  fs::permissions(folder_.path(), fs::perms(0755));
  fs::create_directory(folder_.path() / "services");
  real_polkit_ = !options.stand_in_authority && options.unanswered.empty() && show_polkit_its_rule(options.authorised);
  write_configuration(options);
  start(options);
}

PrivateSystemBus::~PrivateSystemBus() {
  // Those it started end when the bus goes; they are ended here too, should one hang on.
  std::vector<std::uint32_t> started;
  // Owners are asked for while the bus still runs, since they cannot be asked once it is killed;
  // daemon_ is positive only after a successful fork.
  for (const char* name : {kPolkitName, "app.tesmar.desktop.UpdateInstaller"}) {
    if (auto id = daemon_ > 0 ? owner(name) : std::nullopt) started.push_back(*id);
  }
  if (daemon_ > 0) {
    // It and what it started in its session.
    ::kill(-daemon_, SIGKILL);
    // Reaps the daemon, retrying when a signal interrupts the wait.
    while (::waitpid(daemon_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  // Killed by pid, so the name owners are reached even when they are outside the daemon's group.
  for (const std::uint32_t id : started) ::kill(static_cast<pid_t>(id), SIGKILL);
  // Undoes the binds in the reverse of the order they were made.
  for (auto mount = mounts_.rbegin(); mount != mounts_.rend(); ++mount) ::umount2(mount->c_str(), MNT_DETACH);
}

bool PrivateSystemBus::show_polkit_its_rule(const std::vector<uid_t>& authorised) {
  // Returns before mounting anything when the namespace is shared or polkitd is not installed.
  if (!private_namespace || !fs::exists(kPolkitd)) return false;
  const fs::path actions = folder_.path() / "polkit-actions";
  const fs::path rules = folder_.path() / "polkit-rules";
  fs::create_directory(actions);
  fs::create_directory(rules);
  fs::copy_file(fs::path(TESMAR_SOURCE_DIR) / "packaging/app.tesmar.desktop.install-update.policy",
                actions / "app.tesmar.desktop.install-update.policy");
  fs::permissions(actions / "app.tesmar.desktop.install-update.policy", fs::perms(0644));
  std::string users;
  // With uid 0 named root, {0} gives "\"root\"". An empty list gives "[]", so every subject gets
  // NO for the action.
  for (const uid_t user : authorised) users += (users.empty() ? "\"" : ", \"") + user_name(user) + "\"";
  write_file(rules / "50-tesmar-test.rules",
             "polkit.addRule(function(action, subject) {\n"
             "  if (action.id == \"app.tesmar.desktop.install-update\") {\n"
             "    return [" +
                 users +
                 "].indexOf(subject.user) >= 0 ? polkit.Result.YES : polkit.Result.NO;\n"
                 "  }\n"
                 "});\n");
  // polkitd reads them as its own user.
  fs::permissions(actions, fs::perms(0755));
  fs::permissions(rules, fs::perms(0755));
  // The actions folder is always covered; each existing rules folder is covered by the test's
  // rules, hiding the machine's own rules.
  std::vector<std::pair<fs::path, fs::path>> binds = {{actions, kPolkitActions}};
  for (const char* folder : kPolkitRuleFolders) {
    if (fs::is_directory(folder)) binds.emplace_back(rules, folder);
  }
  for (const auto& [from, onto] : binds) {
    // Stops at the first failure. Binds already made stay in mounts_, so the destructor still
    // undoes them.
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(onto);
  }
  write_file(folder_.path() / "services" / (std::string(kPolkitName) + ".service"),
             service_file(kPolkitName, std::string(kPolkitd) + " --no-debug"));
  return true;
}

void PrivateSystemBus::write_configuration(const PrivateBusOptions& options) const {
  const fs::path services = folder_.path() / "services";
  if (!real_polkit_) {
    std::string exec = "/usr/bin/python3 " + std::string(TESMAR_SOURCE_DIR) + "/tests/support/stand_in_authority.py " +
                       authority_record().string();
    for (const uid_t user : options.authorised) exec += " " + std::to_string(user);
    if (!options.unanswered.empty()) exec += " --unanswered";
    for (const uid_t user : options.unanswered) exec += " " + std::to_string(user);
    write_file(services / (std::string(kPolkitName) + ".service"), service_file(kPolkitName, exec));
  }
  // The update service is only given a service file, so the bus starts it when its name is first
  // called.
  if (options.update_service) {
    write_file(services / "app.tesmar.desktop.UpdateInstaller.service",
               service_file("app.tesmar.desktop.UpdateInstaller", TESMAR_TEST_UPDATE_SERVICE));
  }
  // As a system bus is set up: nobody may own a name or call a method unless a policy allows it.
  // The update service's policy is the package's own; polkit's is its package's where installed.
  write_file(
      folder_.path() / "bus.conf",
      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
      "<busconfig>\n"
      "  <type>system</type>\n"
      "  <listen>unix:path=" +
          (folder_.path() / "system_bus_socket").string() +
          "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <servicedir>" +
          services.string() +
          "</servicedir>\n"
          "  <policy context=\"default\">\n"
          "    <allow user=\"*\"/>\n"
          "    <deny own=\"*\"/>\n"
          "    <deny send_type=\"method_call\"/>\n"
          "    <allow send_type=\"signal\"/>\n"
          "    <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
          "    <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
          "    <allow receive_type=\"method_call\"/>\n"
          "    <allow receive_type=\"method_return\"/>\n"
          "    <allow receive_type=\"error\"/>\n"
          "    <allow receive_type=\"signal\"/>\n"
          "    <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
          "    <allow send_destination=\"org.freedesktop.DBus\"\n"
          "           send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n"
          "    <allow send_destination=\"" +
          std::string(kPolkitName) +
          "\"/>\n"
          "  </policy>\n"
          "  <policy user=\"root\"><allow own=\"" +
          std::string(kPolkitName) +
          "\"/></policy>\n"
          "  <include>" TESMAR_SOURCE_DIR
          "/packaging/app.tesmar.desktop.UpdateInstaller.conf</include>\n"
          "  <include ignore_missing=\"yes\">/usr/share/dbus-1/system.d/org.freedesktop.PolicyKit1.conf</include>\n"
          "</busconfig>\n");
}

void PrivateSystemBus::start(const PrivateBusOptions& options) {
  // Set before the fork so that the child's environment carries it.
  address_ = "unix:path=" + (folder_.path() / "system_bus_socket").string();
  std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--config-file=" + (folder_.path() / "bus.conf").string(),
                                   "--nofork", "--nopidfile", "--print-address=1"};
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  for (const auto& [name, value] : options.environment) env.push_back(name + "=" + value);
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address_);
  // argv and envp are built before the fork, so the child calls only setsid, prctl, getppid, dup2,
  // execve and _exit.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int output[2];
  // O_CLOEXEC keeps both ends out of exec'd programs; the descriptor dup2 makes as stdout does not
  // carry the flag.
  if (::pipe2(output, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe for dbus-daemon";
    return;
  }
  const pid_t parent = ::getpid();
  const pid_t daemon = ::fork();
  if (daemon == 0) {
    // A session of its own, as a daemon of the system's has: not the test's, nor a caller's. It is
    // gone with the test, however that ends; what it started then loses the bus and ends too.
    if (::setsid() < 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent ||
        ::dup2(output[1], STDOUT_FILENO) < 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(output[1]);
  // The write end was closed just before, so a read sees end of file once the daemon's stdout
  // closes.
  if (daemon < 0) {
    ::close(output[0]);
    error_ = "cannot start dbus-daemon";
    return;
  }
  daemon_ = daemon;
  // It names its address once it listens.
  std::string said;
  char buffer[256];
  ssize_t got = 0;
  // --print-address=1 writes the address and a newline once the daemon listens. End of file or a
  // read error stops the loop without a newline.
  while (said.find('\n') == std::string::npos && (got = ::read(output[0], buffer, sizeof buffer)) > 0) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(output[0]);
  // daemon_ is already set, so the destructor still kills and reaps a daemon that got this far.
  if (said.find('\n') == std::string::npos) {
    error_ = "dbus-daemon ended before it listened";
    return;
  }
  // Reached only once the daemon printed a full line; every earlier return sets error_ instead.
  address_env_.emplace("DBUS_SYSTEM_BUS_ADDRESS", address_);
}

std::optional<std::uint32_t> PrivateSystemBus::owner(const std::string& name) const {
  platform::ProcessCommand command;
  command.program = "/usr/bin/gdbus";
  command.args = {"call",
                  "--address",
                  address_,
                  "--dest",
                  "org.freedesktop.DBus",
                  "--object-path",
                  "/org/freedesktop/DBus",
                  "--method",
                  "org.freedesktop.DBus.GetConnectionUnixProcessID",
                  name};
  auto asked = platform::run_process_output(command);
  // A name nobody owns makes the call fail, which gives nullopt.
  if (!asked || asked->exit_code != 0) return std::nullopt;
  // "(uint32 1234,)"
  std::istringstream answer(asked->stdout_bytes.substr(asked->stdout_bytes.find(' ') + 1));
  std::uint32_t id = 0;
  if (!(answer >> id)) return std::nullopt;
  return id;
}

bool process_alive(std::uint32_t id) {
  std::ifstream status("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
  // The last ") " is searched for because a command name may itself hold parentheses. For "1234
  // (sh) S 1 ..." the state 'S' counts as alive; a zombie 'Z' or a missing /proc entry (empty
  // text) gives false.
  const auto name_end = text.rfind(") ");
  return name_end != std::string::npos && text[name_end + 2] != 'Z';
}

}  // namespace tesmar::testing
