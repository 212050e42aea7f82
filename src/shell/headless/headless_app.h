#pragma once
// A shell without a display: it records events and window requests, runs UI work on a
// thread of its own and async work on detached threads. Tests of the core use it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace tesmar::shell {

struct RecordedEvent {
  std::string name;
  std::string payload_json;
};

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status hide_after(std::chrono::milliseconds delay) override {
    return record("hide after " + std::to_string(delay.count()));
  }
  Status minimize() override { return record("minimize"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("focus"); }
  Status set_skip_taskbar(bool skip) override { return record(skip ? "skip_taskbar true" : "skip_taskbar false"); }
  Status set_position(PhysicalPosition position) override {
    return record("position " + std::to_string(position.x) + " " + std::to_string(position.y));
  }
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<NativeHandle> native_handle() override { return NativeHandle{}; }
  // Its page listens for every event, unless a test says it does not listen for one yet.
  void when_page_listens(std::string_view event, std::function<void()> then) override;

  // Requests in the order they came, e.g. "hide", "skip_taskbar true", "position 10 20",
  // "hide after 500" (the timed hide is only recorded, never carried out).
  std::vector<std::string> requests() const;
  // Requests whose name is listed here fail with a shell error.
  void fail_requests(std::vector<std::string> names);
  void set_monitors(Result<std::optional<Monitor>> current, Result<std::optional<Monitor>> primary);
  // The page does not listen for `event` (it is still loading) until page_listens, which runs
  // what waited for it.
  void page_not_listening(const std::string& event);
  void page_listens(const std::string& event);

 private:
  Status record(std::string request);
  std::string label_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> failing_;
  Result<std::optional<Monitor>> current_ = std::optional<Monitor>();
  Result<std::optional<Monitor>> primary_ = std::optional<Monitor>();
  std::map<std::string, std::function<void()>, std::less<>> not_listening_;  // what waits, by event
};

// A tray icon that records what it is asked; tests play the host and fire its events.
class HeadlessTray final : public TrayIcon {
 public:
  explicit HeadlessTray(TrayBuilder builder) : builder_(std::move(builder)) {}
  const std::string& id() const override { return builder_.id; }
  Status set_icon(const TrayImage& image) override;
  bool shown_in_notification_area() const override;

  const TrayBuilder& built_with() const { return builder_; }
  // Whether a host shows the icon; one does from the start.
  void set_shown_in_notification_area(bool shown);
  // Images given by set_icon, in order.
  std::vector<TrayImage> icon_changes() const;
  // Calls the tray's handlers as a host would, on the calling thread.
  void choose_menu_item(const AppHandle& app, std::string_view item_id) const;
  void send_icon_event(const AppHandle& app, const TrayIconEvent& event) const;

 private:
  TrayBuilder builder_;
  mutable std::mutex mutex_;
  std::vector<TrayImage> icon_changes_;
  bool shown_ = true;
};

class HeadlessApp final : public App, public std::enable_shared_from_this<HeadlessApp> {
 public:
  explicit HeadlessApp(AppContext context = {});
  ~HeadlessApp() override;
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  Status emit_event(std::string_view event, std::string payload_json) override;
  void run_on_ui_thread(std::function<void()> work) override;
  void spawn_async(std::function<void()> work) override;
  std::shared_ptr<Window> find_window(std::string_view label) override;
  const AppContext& context() const override { return context_; }
  void cleanup_before_exit() override;
  void exit(int code) override;
  Status build_tray(const TrayBuilder& builder) override;
  std::shared_ptr<TrayIcon> find_tray(std::string_view id) override;
  Result<std::optional<ForegroundWindow>> foreground_window() override;

  // Test controls.
  std::shared_ptr<HeadlessWindow> add_window(std::string label);
  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  // Waits until `done` holds for the recorded events; false on timeout.
  bool wait_for_events(const std::function<bool(const std::vector<RecordedEvent>&)>& done,
                       std::chrono::milliseconds timeout) const;
  // Makes every emission fail (as when no page can be reached).
  void set_emit_failure(bool fail);
  // Runs queued UI work and waits until the UI thread is idle.
  void drain_ui_thread();
  std::optional<int> exit_code() const;
  // The tray built under `id`, if any.
  std::shared_ptr<HeadlessTray> tray(std::string_view id) const;
  // Makes build_tray fail with this text.
  void fail_tray_build(std::string error);
  void set_foreground_window(Result<std::optional<ForegroundWindow>> window);
  // Whether the clean-up before exit has run.
  bool cleaned_up() const;

 private:
  void ui_loop();
  const AppContext context_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
  std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
  std::deque<std::function<void()>> ui_queue_;
  bool ui_busy_ = false;
  bool stopping_ = false;
  bool emit_fails_ = false;
  std::optional<int> exit_code_;
  std::map<std::string, std::shared_ptr<HeadlessTray>, std::less<>> trays_;
  std::optional<std::string> tray_build_error_;
  Result<std::optional<ForegroundWindow>> foreground_ = std::optional<ForegroundWindow>();
  bool cleaned_up_ = false;
  std::thread ui_thread_;
};

}  // namespace tesmar::shell
