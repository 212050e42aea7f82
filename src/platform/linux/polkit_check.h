#pragma once
// Asking polkit whether the sender of a bus message may do an action, without waiting for the
// answer: the user may take as long as they like at the dialog, or never answer, and the asker
// meanwhile serves others. GLib types: only the Linux code includes this.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace tesmar::platform {

// What polkit said.
struct PolkitAnswer {
  bool authorised = false;
  bool dismissed = false;  // the user dismissed the dialog
  std::string error;       // polkit could not be asked: why
};

// One question, asked when it is made. Move-only.
class PolkitCheck {
 public:
  // Asks about the very connection `subject` (a unique bus name, which names one process for as
  // long as it lives), letting the desktop's agent ask the user for a password. `answered` runs
  // once, on this thread's main loop; never after the check is dropped. `cancellation_id` must be
  // unique among this connection's checks.
  PolkitCheck(GDBusConnection* bus, const std::string& subject, const std::string& action, std::string cancellation_id,
              std::function<void(const PolkitAnswer&)> answered);
  // Dropped before its answer, the question is withdrawn: polkit is told, and its dialog goes.
  ~PolkitCheck();
  PolkitCheck(PolkitCheck&&) = default;
  PolkitCheck& operator=(PolkitCheck&&) = delete;
  PolkitCheck(const PolkitCheck&) = delete;
  PolkitCheck& operator=(const PolkitCheck&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tesmar::platform
