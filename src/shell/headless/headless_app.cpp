/*
 * Implements the display-less shell used by core tests: a window and a tray that record what they
 * are asked under a mutex of their own, and an app that records emitted events, keeps windows and
 * trays by label or id, and runs UI work on one thread of its own. The app's condition variable
 * changed_ is signalled whenever events, the UI queue, the busy flag or the stopping flag change,
 * so wait_for_events, drain_ui_thread and ui_loop all wake on it. Tests set failures and monitors
 * first, run the code under test, then read back requests, events and icon changes.
 */
#include "shell/headless/headless_app.h"

#include <algorithm>

namespace tesmar::shell {

Result<std::optional<Monitor>> HeadlessWindow::current_monitor() {
  std::lock_guard lock(mutex_);
  return current_;
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() {
  std::lock_guard lock(mutex_);
  return primary_;
}

std::vector<std::string> HeadlessWindow::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HeadlessWindow::fail_requests(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  failing_ = std::move(names);
}

void HeadlessWindow::set_monitors(Result<std::optional<Monitor>> current, Result<std::optional<Monitor>> primary) {
  std::lock_guard lock(mutex_);
  current_ = std::move(current);
  primary_ = std::move(primary);
}

// When the event was marked as not listened for, the callback is stored and replaces one already
// waiting; it runs later from page_listens. Otherwise it runs at once on the calling thread, after
// the lock is released, so it may call back into this window.
void HeadlessWindow::when_page_listens(std::string_view event, std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    const auto waiting = not_listening_.find(event);
    if (waiting != not_listening_.end()) {
      waiting->second = std::move(then);
      return;
    }
  }
  then();
}

// Stores an empty callback so that when_page_listens finds the entry; marking the event again
// drops a callback already waiting.
void HeadlessWindow::page_not_listening(const std::string& event) {
  std::lock_guard lock(mutex_);
  not_listening_.insert_or_assign(event, nullptr);
}

// Moves the callback out and erases the entry under the lock, then calls it unlocked; an event
// never marked does nothing, and a marked one with nothing waiting holds an empty function, which
// is skipped.
void HeadlessWindow::page_listens(const std::string& event) {
  std::function<void()> waiting;
  {
    std::lock_guard lock(mutex_);
    const auto found = not_listening_.find(event);
    if (found == not_listening_.end()) return;
    waiting = std::move(found->second);
    not_listening_.erase(found);
  }
  if (waiting) waiting();
}

// The name is the text up to the first space: "hide after 500" gives "hide", so
// fail_requests({"hide"}) also fails timed hides. The request is recorded even when it then fails.
Status HeadlessWindow::record(std::string request) {
  std::lock_guard lock(mutex_);
  const std::string name = request.substr(0, request.find(' '));
  requests_.push_back(std::move(request));
  if (std::find(failing_.begin(), failing_.end(), name) != failing_.end()) {
    return fail("window " + label_ + ": " + name + " failed");
  }
  return {};
}

Status HeadlessTray::set_icon(const TrayImage& image) {
  std::lock_guard lock(mutex_);
  icon_changes_.push_back(image);
  return {};
}

std::vector<TrayImage> HeadlessTray::icon_changes() const {
  std::lock_guard lock(mutex_);
  return icon_changes_;
}

bool HeadlessTray::shown_in_notification_area() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void HeadlessTray::set_shown_in_notification_area(bool shown) {
  std::lock_guard lock(mutex_);
  shown_ = shown;
}

// Runs the handler on the caller's thread without the tray's lock; an unset handler makes the call
// do nothing.
void HeadlessTray::choose_menu_item(const AppHandle& app, std::string_view item_id) const {
  if (builder_.on_menu_event) builder_.on_menu_event(app, item_id);
}

void HeadlessTray::send_icon_event(const AppHandle& app, const TrayIconEvent& event) const {
  if (builder_.on_icon_event) builder_.on_icon_event(app, event);
}

// ui_thread_ is the last member declared, so the thread starts only after the mutex, condition
// variable and queue it uses are built.
HeadlessApp::HeadlessApp(AppContext context) : context_(std::move(context)), ui_thread_([this] { ui_loop(); }) {}

// With stopping_ set, ui_loop still runs the work left in the queue and returns only once it is
// empty; join waits for that.
HeadlessApp::~HeadlessApp() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  ui_thread_.join();
}

// The name is checked before the emit failure flag, so a bad name reports its own error even while
// emissions are set to fail.
Status HeadlessApp::emit_event(std::string_view event, std::string payload_json) {
  if (Status name = check_event_name(event); !name) return name;
  {
    std::lock_guard lock(mutex_);
    if (emit_fails_) return fail("no page can be reached");
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  changed_.notify_all();
  return {};
}

void HeadlessApp::run_on_ui_thread(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    ui_queue_.push_back(std::move(work));
  }
  changed_.notify_all();
}

// Nothing joins the thread, not even the destructor.
void HeadlessApp::spawn_async(std::function<void()> work) { std::thread(std::move(work)).detach(); }

std::shared_ptr<Window> HeadlessApp::find_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

void HeadlessApp::cleanup_before_exit() {
  std::lock_guard lock(mutex_);
  cleaned_up_ = true;
}

// Records the code instead of ending the process; cleanup_before_exit takes and releases the lock
// before this lock is taken.
void HeadlessApp::exit(int code) {
  cleanup_before_exit();
  std::lock_guard lock(mutex_);
  exit_code_ = code;
}

// Once fail_tray_build is called, every later build fails; a second build with the same id
// replaces the first tray.
Status HeadlessApp::build_tray(const TrayBuilder& builder) {
  std::lock_guard lock(mutex_);
  if (tray_build_error_) return fail(*tray_build_error_);
  trays_[builder.id] = std::make_shared<HeadlessTray>(builder);
  return {};
}

std::shared_ptr<TrayIcon> HeadlessApp::find_tray(std::string_view id) { return tray(id); }

std::shared_ptr<HeadlessTray> HeadlessApp::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

void HeadlessApp::fail_tray_build(std::string error) {
  std::lock_guard lock(mutex_);
  tray_build_error_ = std::move(error);
}

Result<std::optional<ForegroundWindow>> HeadlessApp::foreground_window() {
  std::lock_guard lock(mutex_);
  return foreground_;
}

void HeadlessApp::set_foreground_window(Result<std::optional<ForegroundWindow>> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

// A label already added is replaced by the new window.
std::shared_ptr<HeadlessWindow> HeadlessApp::add_window(std::string label) {
  auto window = std::make_shared<HeadlessWindow>(label);
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = window;
  return window;
}

std::vector<RecordedEvent> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> HeadlessApp::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> named;
  for (const auto& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

// The predicate runs under the lock, first before any wait and again on each wake-up; the result
// is its last value, so it is true when the condition holds even at the timeout.
bool HeadlessApp::wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

void HeadlessApp::set_emit_failure(bool fail) {
  std::lock_guard lock(mutex_);
  emit_fails_ = fail;
}

// Waiting on ui_busy_ as well as the queue covers work already popped but still running.
void HeadlessApp::drain_ui_thread() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ui_queue_.empty() && !ui_busy_; });
}

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessApp::cleaned_up() const {
  std::lock_guard lock(mutex_);
  return cleaned_up_;
}

// The lock is dropped while work runs so that work can queue more or call back into the app;
// ui_busy_ keeps drain_ui_thread from returning in that gap.
void HeadlessApp::ui_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !ui_queue_.empty(); });
    if (ui_queue_.empty()) return;
    auto work = std::move(ui_queue_.front());
    ui_queue_.pop_front();
    ui_busy_ = true;
    lock.unlock();
    work();
    lock.lock();
    ui_busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace tesmar::shell
