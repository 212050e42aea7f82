#include "shell/shell.h"

namespace tesmar::shell {

std::string command_not_found_message(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace tesmar::shell
