#pragma once

#include <optional>
#include <string>

#include "shell/shell.h"
#include "util/result.h"

namespace tesmar::updater {

struct UpdateStatus {
  bool configured = false;
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
};

// Run on the async runtime.
Result<UpdateStatus> check_for_update_command(const shell::AppHandle& app, const std::optional<std::string>& endpoint);
Status install_update_command(const shell::AppHandle& app);

std::string serialize_update_status(const UpdateStatus& status);

}  // namespace tesmar::updater
