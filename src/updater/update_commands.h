#pragma once
// The bodies of the update commands the pages call; both run on the async runtime.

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

// True when the "updater" settings list at least one endpoint.
bool updater_is_configured(const shell::AppHandle& app);

// `endpoint` replaces the configured feed for this one call; only local addresses are taken.
Result<UpdateStatus> check_for_update_command(const shell::AppHandle& app, const std::optional<std::string>& endpoint);

// Asks the configured feed again, then downloads, verifies and installs; on success the
// process ends before this returns. A failure is also written to standard error, as the line
// "[updater] install_update failed: " and its text: the page shows a fixed text of its own.
Status install_update_command(const shell::AppHandle& app);

// {"configured":…,"available":…,"currentVersion":…,"version":…,"notes":…}
std::string serialize_update_status(const UpdateStatus& status);

}  // namespace tesmar::updater
