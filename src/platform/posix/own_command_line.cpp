/*
 * Reads this process's arguments from /proc/self/cmdline, where each argument ends with a NUL
 * byte.
 */
#include <fstream>
#include <iterator>

#include "platform/process.h"

namespace tesmar::platform {

std::vector<std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  // The last NUL moves `start` to exactly the end, so no empty argument is added after it. For
  // example, "ls\0-l\0" gives {"ls", "-l"}, while an empty argument in the middle ("a\0\0b\0")
  // stays an empty string. If the file cannot be read, the result is empty.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    const std::size_t stop = end == std::string::npos ? all.size() : end;
    args.emplace_back(all, start, stop - start);
    start = stop + 1;
  }
  return args;
}

}  // namespace tesmar::platform
