#include "updater/deb_install.h"

#include "platform/paths.h"
#include "platform/process.h"
#include "util/text.h"

namespace tesmar::updater {
namespace {

constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kAptGet = "/usr/bin/apt-get";
constexpr const char* kPkexec = "/usr/bin/pkexec";

// The last line of a tool's output that says something.
std::string last_line(std::string_view output) {
  std::string_view found;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = text::trim(output.substr(0, end));
    if (!line.empty()) found = line;
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return text::utf8_lossy(found);
}

std::string tool_failure(const std::string& what, const platform::ProcessOutput& output) {
  std::string said = last_line(output.stderr_bytes);
  if (said.empty()) said = last_line(output.stdout_bytes);
  return what + " ended with exit code " + std::to_string(output.exit_code) + (said.empty() ? "" : ": " + said);
}

}  // namespace

std::string_view debian_architecture() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
#error "unsupported architecture"
#endif
}

DebianControl parse_control_fields(std::string_view text) {
  DebianControl control;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      const std::string value(text::trim(line.substr(colon + 1)));
      if (name == "Package") control.package = value;
      if (name == "Architecture") control.architecture = value;
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return control;
}

Status check_debian_package(const DebianControl& control) {
  if (control.package == kDebianPackageName && control.architecture == debian_architecture()) return {};
  return fail("the update package is the Debian package \"" + control.package + "\" for \"" + control.architecture +
              "\", not \"" + std::string(kDebianPackageName) + "\" for \"" + std::string(debian_architecture()) + "\"");
}

std::vector<std::string> deb_install_command(const std::filesystem::path& package, bool as_root) {
  // Another package tool at work (an automatic upgrade) holds the lock for a while: wait for it.
  std::vector<std::string> command{
      kAptGet, "install", "--yes", "-o", "DPkg::Lock::Timeout=120", platform::path_to_text(package)};
  if (!as_root) command.insert(command.begin(), kPkexec);
  return command;
}

Status install_debian_package(const std::filesystem::path& package) {
  platform::ProcessCommand read_control;
  read_control.program = kDpkgDeb;
  read_control.args = {"--field", platform::path_to_text(package), "Package", "Architecture"};
  auto fields = platform::run_process_output(std::move(read_control));
  if (!fields) return fail("cannot start dpkg-deb: " + fields.error());
  if (fields->exit_code != 0) return fail(tool_failure("dpkg-deb", *fields));
  if (Status ours = check_debian_package(parse_control_fields(fields->stdout_bytes)); !ours) return ours;

  const auto command = deb_install_command(package, platform::running_as_administrator());
  platform::ProcessCommand install;
  install.program = command.front();
  install.args.assign(command.begin() + 1, command.end());
  install.extra_env = {{"DEBIAN_FRONTEND", "noninteractive"}};
  auto installed = platform::run_process_output(std::move(install));
  if (!installed) return fail("cannot start the package tool: " + installed.error());
  if (installed->exit_code != 0) return fail(tool_failure("the package tool (" + command.front() + ")", *installed));
  return {};
}

}  // namespace tesmar::updater
