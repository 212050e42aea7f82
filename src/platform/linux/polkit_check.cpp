/*
 * Asks polkit over the system bus whether a bus name may perform an action, letting polkit show
 * its dialog, and reports the answer once through a callback. The pending call and the PolkitCheck
 * share one State. Whichever of on_reply and the destructor runs first sets done, so the callback
 * runs at most once and never after the check is dropped. Dropping an unanswered check asks polkit
 * to cancel the question by its cancellation id and cancels the pending call.
 */
#include "platform/linux/polkit_check.h"

#include <utility>

#include "platform/linux/system_bus.h"

namespace tesmar::platform {

namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
// The CheckAuthorization flag that lets polkit ask the user.
constexpr guint32 kAllowUserInteraction = 1;

}  // namespace

struct PolkitCheck::State {
  State(GDBusConnection* bus, std::string cancellation_id, std::function<void(const PolkitAnswer&)> answered)
      : bus(bus), cancellation_id(std::move(cancellation_id)), answered(std::move(answered)) {}
  ~State() { g_object_unref(cancellable); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  GDBusConnection* bus;
  std::string cancellation_id;
  std::function<void(const PolkitAnswer&)> answered;
  GCancellable* cancellable = g_cancellable_new();
  bool done = false;  // answered or dropped
};

namespace {

PolkitAnswer read_answer(GDBusConnection* bus, GAsyncResult* result) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(bus, result, &error);
  PolkitAnswer answer;
  if (reply == nullptr) {
    answer.error = error_text(error);
    return answer;
  }
  gboolean authorised = FALSE;
  gboolean challenge = FALSE;
  g_autoptr(GVariant) details = nullptr;
  g_variant_get(reply, "((bb@a{ss}))", &authorised, &challenge, &details);
  answer.authorised = authorised != 0;
  const char* dismissed = nullptr;
  // dismissed is set when the details carry the polkit.dismissed key at all; its value is not
  // used.
  answer.dismissed = g_variant_lookup(details, "polkit.dismissed", "&s", &dismissed) != 0;
  return answer;
}

void on_reply(GObject* bus, GAsyncResult* result, gpointer data) {
  // Alive here even when the check was dropped meanwhile.
  const std::unique_ptr<std::shared_ptr<PolkitCheck::State>> held(
      static_cast<std::shared_ptr<PolkitCheck::State>*>(data));
  const std::shared_ptr<PolkitCheck::State>& state = *held;
  const PolkitAnswer answer = read_answer(G_DBUS_CONNECTION(bus), result);
  // The reply is always finished first, even for a dropped check; done then decides whether the
  // callback runs.
  if (std::exchange(state->done, true)) return;
  state->answered(answer);
}

}  // namespace

PolkitCheck::PolkitCheck(GDBusConnection* bus, const std::string& subject, const std::string& action,
                         std::string cancellation_id, std::function<void(const PolkitAnswer&)> answered)
    : state_(std::make_shared<State>(bus, std::move(cancellation_id), std::move(answered))) {
  GVariantBuilder details;
  g_variant_builder_init(&details, G_VARIANT_TYPE("a{sv}"));
  // The subject is a system-bus-name whose only detail is the name.
  g_variant_builder_add(&details, "{sv}", "name", g_variant_new_string(subject.c_str()));
  // No time limit: the dialog waits for the user.
  g_dbus_connection_call(bus, kPolkitName, kPolkitPath, kPolkitInterface, "CheckAuthorization",
                         g_variant_new("((sa{sv})sa{ss}us)", "system-bus-name", &details, action.c_str(), nullptr,
                                       kAllowUserInteraction, state_->cancellation_id.c_str()),
                         G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, state_->cancellable, on_reply,
                         new std::shared_ptr<State>(state_));
}

PolkitCheck::~PolkitCheck() {
  // A check with no state, or one already answered, sends nothing.
  if (!state_ || std::exchange(state_->done, true)) return;
  // Asked without a reply: polkit ends the question and its dialog, and the question's own
  // answer (an error by then) is not waited for either.
  g_dbus_connection_call(state_->bus, kPolkitName, kPolkitPath, kPolkitInterface, "CancelCheckAuthorization",
                         g_variant_new("(s)", state_->cancellation_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
  // Cancelling still makes the pending call complete, with an error; on_reply then finds done set
  // and does not call back.
  g_cancellable_cancel(state_->cancellable);
}

}  // namespace tesmar::platform
