#pragma once
// Reading one argument of a command call by its key, with the bridge's error texts.

#include <optional>
#include <string>
#include <string_view>

#include "requests/requests.h"
#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::app {

struct ArgDescriptor {
  std::string_view command;
  std::string_view key;
  const shell::Invocation& invocation;
};

// Each error is already the final text "invalid args `{key}` for command `{command}`: {message}".
Result<std::string> command_arg_text(const ArgDescriptor& arg);
Result<bool> command_arg_bool(const ArgDescriptor& arg);
// Absent or null gives nothing.
Result<std::optional<std::string>> command_arg_optional_text(const ArgDescriptor& arg);
Result<requests::DownloadRequest> command_arg_download_request(const ArgDescriptor& arg);
Result<requests::CompressRequest> command_arg_compress_request(const ArgDescriptor& arg);

}  // namespace tesmar::app
