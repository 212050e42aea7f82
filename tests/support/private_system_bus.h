#pragma once
// A system bus of the test's own: a dbus-daemon with a configuration of the test's, listening in
// the test's folder (this process's DBUS_SYSTEM_BUS_ADDRESS names it while it runs), with the
// package's bus policy for the update service and the service of the test build to start on
// demand. Polkit's answers come from the real polkitd with the package's action and a rule of the
// test's where this process has a mount namespace of its own to show them to it in, else from a
// stand-in (support/stand_in_authority.py). The machine's own system bus is never reached: its
// socket is hidden in that namespace, and nothing here names it. Root only: the bus starts its
// services as root.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scoped_test_env.h"

namespace tesmar::testing {

// Gives this process a mount namespace of its own, in which /run/dbus is an empty folder; the
// private buses then show polkitd their action and rule there. For main, while it is the only
// thread; false where the machine does not allow it.
bool enter_private_mount_namespace();
// Whether it did.
bool in_private_mount_namespace();

struct PrivateBusOptions {
  // Whom polkit authorises for the update, beside root, which the real polkitd always authorises.
  std::vector<uid_t> authorised;
  // A stand-in authority even where the real one could run: it says no to root unless listed.
  bool stand_in_authority = false;
  // Users whose questions the authority never answers, as when they leave the password dialog
  // open; a stand-in authority then (support/stand_in_authority.py).
  std::vector<uid_t> unanswered;
  // Whether the bus can start the test build's update service.
  bool update_service = true;
  // For the programs the bus starts, on top of this process's environment.
  std::vector<std::pair<std::string, std::string>> environment;
};

class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(PrivateBusOptions options);
  // Ends the bus and what it started, also when the test failed.
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Empty when the bus runs; else why not.
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }
  // Whether polkit's answers come from the real polkitd.
  bool real_polkit() const { return real_polkit_; }
  // What the stand-in authority was asked, one JSON line a question, and what was cancelled.
  std::filesystem::path authority_record() const { return folder_.path() / "authority-record"; }

  // The process that owns `name` on this bus now.
  std::optional<std::uint32_t> owner(const std::string& name) const;

 private:
  bool show_polkit_its_rule(const std::vector<uid_t>& authorised);
  void write_configuration(const PrivateBusOptions& options) const;
  void start(const PrivateBusOptions& options);

  TempDir folder_;
  std::string error_;
  std::string address_;
  bool real_polkit_ = false;
  std::vector<std::filesystem::path> mounts_;
  pid_t daemon_ = -1;
  std::optional<ScopedEnv> address_env_;
};

// Whether the process with this id still runs (a zombie does not).
bool process_alive(std::uint32_t id);

}  // namespace tesmar::testing
