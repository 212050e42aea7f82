#pragma once
// What the core asks of the web-view application shell. Backends: gtk (the real one)
// and headless (records what it is asked; used by tests of the core).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/context.h"
#include "shell/tray.h"
#include "util/result.h"

namespace tesmar::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_area_position;  // the monitor's area without panels and taskbar
  PhysicalSize work_area_size;
  double scale_factor = 1.0;
};

// A window's platform handle, for the few requests the shell does not offer.
struct NativeHandle {
  enum class Kind { Win32, X11, Other } kind = Kind::Other;
  std::uintptr_t value = 0;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

// The window that has the keyboard focus (of any application), as the desktop reports it.
struct ForegroundWindow {
  bool visible = false;
  bool fullscreen = false;  // the window manager's full-screen state
  PhysicalRect frame;
  std::optional<PhysicalRect> monitor;  // the whole area of the monitor it is on
};

// Window requests answer success or the shell's error text; callers mostly drop errors.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Hides the window once `delay` has passed, unless a show, hide or hide_after request of the
  // window comes first.
  virtual Status hide_after(std::chrono::milliseconds delay) = 0;
  // Iconifies the window: it keeps its taskbar button, and the window manager brings it back where
  // it was.
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_skip_taskbar(bool skip) = 0;
  virtual Status set_position(PhysicalPosition position) = 0;
  // Nothing when the window is on no monitor.
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<NativeHandle> native_handle() = 0;
  // Runs `then` once this window's page listens for `event`: at once when it does, else as soon as
  // it starts to (a page that is still loading, or loading again). What a page is handed before it
  // listens would be lost. A newer request for the same event replaces one still waiting. UI thread.
  virtual void when_page_listens(std::string_view event, std::function<void()> then) = 0;
};

class App {
 public:
  virtual ~App() = default;
  // Broadcasts an event to every page, then to in-process listeners. `payload_json` is one
  // complete JSON text, delivered as the event's payload. Safe from any thread.
  virtual Status emit_event(std::string_view event, std::string payload_json) = 0;
  // Queues work for the UI (main) thread. Safe from any thread.
  virtual void run_on_ui_thread(std::function<void()> work) = 0;
  // Runs work on the async runtime's worker threads; nobody waits for it.
  virtual void spawn_async(std::function<void()> work) = 0;
  virtual std::shared_ptr<Window> find_window(std::string_view label) = 0;
  // The built-in configuration the application was built with; never changes. Any thread.
  virtual const AppContext& context() const = 0;
  // What the shell undoes before the process ends; runs once, later calls do nothing. Any thread.
  virtual void cleanup_before_exit() = 0;
  // Ends the process after the shell's clean-up.
  virtual void exit(int code) = 0;
  // Creates the notification-area icon and registers it under its id. UI thread. A shell
  // without a notification area (one that only counts events) refuses.
  virtual Status build_tray(const TrayBuilder& /*builder*/) { return fail("this shell has no notification area"); }
  virtual std::shared_ptr<TrayIcon> find_tray(std::string_view /*id*/) { return nullptr; }
  // Nothing when no window has the focus, or the shell cannot tell. UI thread.
  virtual Result<std::optional<ForegroundWindow>> foreground_window() { return std::optional<ForegroundWindow>(); }
};

using AppHandle = std::shared_ptr<App>;

// The answer path of one command call; the first answer wins, later ones are dropped.
class Resolver {
 public:
  using Sink = std::function<void(bool success, std::string json_value)>;
  explicit Resolver(Sink sink) : sink_(std::move(sink)) {}
  void resolve(std::string json_value) { answer(true, std::move(json_value)); }
  void reject(std::string json_value) { answer(false, std::move(json_value)); }
  bool answered() const { return answered_.load(); }

 private:
  void answer(bool success, std::string json_value) {
    if (answered_.exchange(true)) return;
    sink_(success, std::move(json_value));
  }
  Sink sink_;
  std::atomic<bool> answered_{false};
};

// Raw bytes sent instead of a JSON value (the program's pages never do this).
struct RawBytes {
  std::string bytes;
};

// One command call as the shell hands it to the program's command handler.
struct Invocation {
  std::string command;
  std::variant<nlohmann::json, RawBytes> payload;
  std::string window_label;
  AppHandle app;
  std::shared_ptr<Resolver> resolver;
};

// The program's command handler: true when it took the call (answered now or later),
// false when the command is not the program's, so the shell answers "Command {} not found".
using CommandHandler = std::function<bool(Invocation&)>;

// The shell's answer for a command nobody serves.
std::string command_not_found_message(std::string_view command);

// Event names are not empty and hold only letters, digits, '-', '/', ':' and '_'.
Status check_event_name(std::string_view event);

// What happened to a window, as the program's window-event handlers see it.
struct WindowEvent {
  enum class Kind { CloseRequested, ThemeChanged, Other };
  Kind kind = Kind::Other;
  // Only meaningful for CloseRequested: the window stays when a handler prevents the close.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

using WindowEventHandler = std::function<void(const AppHandle& app, Window& window, WindowEvent& event)>;
// Called once on the UI thread when the configured windows exist; an error ends start-up.
using SetupHook = std::function<Status(const AppHandle& app)>;
// Called on the UI thread when the system asks the process to end (a logout, a shutdown; here
// SIGTERM, SIGINT and SIGHUP, unless one was ignored when the process started). It ends the
// process itself.
using EndRequestHandler = std::function<void(const AppHandle& app)>;

}  // namespace tesmar::shell
