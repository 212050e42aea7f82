/*
 * Runs dpkg-deb, dpkg-query and dpkg as child processes to vet an update package: its control
 * fields must name this application, this machine's architecture and the offered version, and dpkg
 * must order that version after the installed one. A tool failure becomes an error with its exit
 * code and the last non-blank line it printed, standard error first.
 */
#include "updater/deb_package.h"

#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::updater {
namespace {

constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
constexpr const char* kDpkg = "/usr/bin/dpkg";

Result<platform::ProcessOutput> run_tool(const char* program, std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = program;
  command.args = std::move(args);
  auto output = platform::run_process_output(std::move(command));
  if (!output) return fail("cannot start " + std::string(program) + ": " + output.error());
  return output;
}

Result<DebianControl> read_control_fields(const std::filesystem::path& package) {
  // Asking for several fields makes dpkg-deb print each as a "Name: value" line, the form
  // parse_control_fields reads.
  auto fields = run_tool(kDpkgDeb, {"--field", platform::path_to_text(package), "Package", "Architecture", "Version"});
  if (!fields) return fail(fields.error());
  if (fields->exit_code != 0) return fail(tool_failure("dpkg-deb", *fields));
  return parse_control_fields(fields->stdout_bytes);
}

// The version of this application's package that dpkg has installed; nothing when none is.
Result<std::optional<std::string>> installed_version(const std::filesystem::path& package_query) {
  platform::ProcessCommand command;
  command.program = package_query;
  // The format gives a line such as "installed 1.4.0"; any other status word, or a line without a
  // space, counts as not installed.
  command.args = {"--show", "--showformat=${db:Status-Status} ${Version}", std::string(kDebianPackageName)};
  auto shown = platform::run_process_output(std::move(command));
  if (!shown) return fail("cannot start " + platform::path_to_text(package_query) + ": " + shown.error());
  // dpkg-query ends with 1 for a package it has never heard of.
  if (shown->exit_code == 1) return std::optional<std::string>();
  if (shown->exit_code != 0) return fail(tool_failure("dpkg-query", *shown));
  const std::string_view answer = text::trim(shown->stdout_bytes);
  const std::size_t blank = answer.find(' ');
  // With no space, substr keeps the whole answer, so a bare "installed" passes the first test; the
  // npos test turns it away.
  if (answer.substr(0, blank) != "installed" || blank == std::string_view::npos) return std::optional<std::string>();
  return std::optional<std::string>(std::string(answer.substr(blank + 1)));
}

// Whether dpkg orders `version` after `other`.
Result<bool> is_newer(const std::string& version, const std::string& other) {
  // dpkg --compare-versions exits 0 when the relation holds and 1 when it does not; any other code
  // is a failure.
  auto compared = run_tool(kDpkg, {"--compare-versions", version, "gt", other});
  if (!compared) return fail(compared.error());
  if (compared->exit_code == 0) return true;
  if (compared->exit_code == 1) return false;
  return fail(tool_failure("dpkg --compare-versions", *compared));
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

// A line without a colon is skipped, other names are ignored, a repeated name keeps its last value
// and a missing field stays empty; "Version:  2.0-1 " gives "2.0-1".
DebianControl parse_control_fields(std::string_view text) {
  DebianControl control;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      const std::string value = text::utf8_lossy(text::trim(line.substr(colon + 1)));
      if (name == "Package") control.package = value;
      if (name == "Architecture") control.architecture = value;
      if (name == "Version") control.version = value;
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

// Keeps the last line not blank after trimming: "error: x\n\n" gives "error: x", and only blank
// lines give an empty string.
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

std::string tool_failure(const std::string& tool, const platform::ProcessOutput& output) {
  std::string said = last_line(output.stderr_bytes);
  if (said.empty()) said = last_line(output.stdout_bytes);
  // Exit code 2 with "bad archive" as the last line gives "dpkg-deb ended with exit code 2: bad
  // archive"; with nothing printed the colon part is dropped.
  return tool + " ended with exit code " + std::to_string(output.exit_code) + (said.empty() ? "" : ": " + said);
}

Status check_update_package(const std::filesystem::path& package, const std::string& offered_version,
                            const std::filesystem::path& package_query) {
  auto control = read_control_fields(package);
  if (!control) return fail(control.error());
  if (Status ours = check_debian_package(*control); !ours) return ours;
  // The strings must match exactly, so "1.0" and "1.0-0" differ here.
  if (control->version != offered_version) {
    return fail("the update package is version " + control->version + ", not the offered " + offered_version);
  }
  auto installed = installed_version(package_query);
  if (!installed) return fail(installed.error());
  // A system without the package installed by dpkg refuses the update instead of installing it
  // fresh.
  if (!*installed) {
    return fail("the Debian package \"" + std::string(kDebianPackageName) +
                "\" is not installed on this system, so it has nothing to update");
  }
  auto newer = is_newer(control->version, **installed);
  if (!newer) return fail(newer.error());
  if (!*newer) {
    return fail("the update package's version " + control->version + " is not newer than the installed " + **installed);
  }
  return {};
}

}  // namespace tesmar::updater
