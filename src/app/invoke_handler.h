#pragma once
// The program's one command handler: the twelve commands the pages may call.

#include "shell/shell.h"

namespace tesmar::app {

// True when the command is the program's and has been answered or handed to the async
// runtime; false leaves the call to the shell, which answers "Command {} not found".
bool invoke_handler(shell::Invocation& invocation);

}  // namespace tesmar::app
