#pragma once
// The GTK 3 + WebKitGTK application: windows from the configuration, the asset scheme, the
// command and event bridge, the permission check and the async runtime.

#include <map>
#include <memory>
#include <mutex>

#include "platform/desktop_theme.h"
#include "shell/app_builder.h"
#include "shell/bridge_message.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/popup_theme.h"
#include "shell/gtk/sandbox_probe.h"
#include "shell/gtk/worker_pool.h"

namespace tesmar::shell::gtk {

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  GtkApp(AppBuilder builder, AppContext context, SandboxProbe sandbox);
  ~GtkApp() override;
  GtkApp(const GtkApp&) = delete;
  GtkApp& operator=(const GtkApp&) = delete;

  Status emit_event(std::string_view event, std::string payload_json) override;
  void run_on_ui_thread(std::function<void()> work) override;
  void spawn_async(std::function<void()> work) override;
  std::shared_ptr<Window> find_window(std::string_view label) override;
  const AppContext& context() const override { return context_; }
  void cleanup_before_exit() override;
  [[noreturn]] void exit(int code) override;
  Status build_tray(const TrayBuilder& builder) override;
  std::shared_ptr<TrayIcon> find_tray(std::string_view id) override;
  Result<std::optional<ForegroundWindow>> foreground_window() override;

  [[noreturn]] void run();

  // UI thread only from here on; used by the shell's own commands.
  std::vector<std::shared_ptr<GtkShellWindow>> windows() const;
  std::shared_ptr<GtkShellWindow> find_gtk_window(std::string_view label) const;
  // Delivers an event to the listeners of the windows whose label `target` accepts.
  void deliver_event(std::string_view event, const std::string& payload_json,
                     const std::function<bool(const GtkShellWindow&)>& target);
  std::uint64_t next_listener_id() { return ++last_listener_id_; }

 private:
  void on_ready();
  void create_window(const WindowConfig& config);
  // Tells a see-through window's page how the screen is and gives the window its look for it.
  void follow_screen(const GtkShellWindow& window);
  void on_page_message(GtkShellWindow& window, const std::string& message);
  void log_dropped_message(const std::string& reason);
  void dispatch(GtkShellWindow& window, const BridgeCallAddress& caller, const std::string& command,
                std::variant<nlohmann::json, RawBytes> payload);
  void answer(const std::string& label, const BridgeCallAddress& caller, bool success, const std::string& json_value);
  void forget_window(GtkShellWindow& window);
  void notify_window_event(GtkShellWindow& window, WindowEvent& event);
  bool facility_registered(std::string_view command) const;

  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static void on_theme_changed(GObject* settings, GParamSpec* property, gpointer self);
  static void on_composited_changed(GdkScreen* screen, gpointer self);

  AppBuilder builder_;
  AppContext context_;
  SandboxProbe sandbox_;
  std::shared_ptr<const UiThread> ui_;
  bool automation_ = false;
  WebKitWebContext* web_context_ = nullptr;
  WebKitSettings* web_settings_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  mutable std::mutex windows_mutex_;  // find_window comes from any thread
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;
  std::uint64_t last_listener_id_ = 0;
  bool dropped_message_logged_ = false;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;  // UI thread
  std::unique_ptr<platform::DesktopThemeWatch> theme_watch_;
  PopupThemeWatch popup_theme_;
  WorkerPool workers_;
  std::once_flag cleaned_up_;
};

}  // namespace tesmar::shell::gtk
