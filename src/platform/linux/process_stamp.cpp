#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace tesmar::platform {
namespace {

std::string first_line_of(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// "pid (name) state ppid ... starttime ...": the name may hold blanks and parentheses, so the
// fields are counted from the last ")".
struct StatFields {
  char state = '?';
  std::uint64_t started = 0;
};

std::optional<StatFields> read_stat(std::uint32_t id) {
  const std::string text = first_line_of("/proc/" + std::to_string(id) + "/stat");
  const auto name_end = text.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(name_end + 1));
  StatFields stat;
  std::string field;
  // After the name: state is the 3rd field of the line, starttime the 22nd.
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 3) stat.state = field.front();
    if (number == 22) {
      const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), stat.started);
      if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
      return stat;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProcessStamp> running_process_stamp(std::uint32_t id) {
  const auto stat = read_stat(id);
  // Z: ended, its status not yet read; X: being taken away.
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
  if (boot.empty()) return std::nullopt;
  return ProcessStamp{id, stat->started, std::move(boot)};
}

bool process_runs(const ProcessStamp& stamp) { return running_process_stamp(stamp.id) == stamp; }

}  // namespace tesmar::platform
