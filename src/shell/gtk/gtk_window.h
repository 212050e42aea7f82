#pragma once
// One configured window: a GTK window holding one web view. Owned by the UI thread; its
// requests may come from any thread and are carried over to the UI thread.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "shell/context.h"
#include "shell/gtk/ui_thread.h"
#include "shell/shell.h"

namespace tesmar::shell::gtk {

// A page's registered event listener.
struct PageListener {
  std::uint64_t id = 0;
  std::string event;
  std::uint64_t handler = 0;
  std::string document;  // the document that registered it
};

class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(WindowConfig config, std::shared_ptr<const UiThread> ui, GtkWindow* window, WebKitWebView* view);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status hide_after(std::chrono::milliseconds delay) override;
  Status minimize() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_skip_taskbar(bool skip) override;
  Status set_position(PhysicalPosition position) override;
  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<NativeHandle> native_handle() override;
  void when_page_listens(std::string_view event, std::function<void()> then) override;

  // UI thread only from here on.
  const WindowConfig& config() const { return config_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  void run_script(const std::string& script) const;
  const std::vector<PageListener>& listeners() const { return listeners_; }
  // A listener the page has registered; what waited for its event follows.
  void add_listener(PageListener listener);
  void remove_listener(std::uint64_t id, std::string_view event);
  // A see-through window's page has been told how the screen is, and the window has its look for
  // it: only from then on is the page handed what waits for it, which it shows at once.
  void page_follows_screen();
  // The page is gone (a new document): its listeners with it, and what it was told.
  void forget_page();
  // The GTK window is gone (destroyed); requests fail from now on.
  void detach();
  bool attached() const { return window_ != nullptr; }

 private:
  // Where a hidden window was, in GTK's logical pixels: GTK places a window anew each time it is
  // mapped, and the window manager would put it elsewhere, so showing it puts it back here.
  struct Place {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
  };

  Status request(const std::function<void(GtkWindow*)>& action);
  void hand_over_waiting();
  void cancel_timed_hide();
  static gboolean on_timed_hide(gpointer self);
  void hide_keeping_place(GtkWindow* window);
  WindowConfig config_;
  std::shared_ptr<const UiThread> ui_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::vector<PageListener> listeners_;
  std::map<std::string, std::function<void()>, std::less<>> waiting_for_listener_;
  bool page_follows_screen_;
  std::optional<Place> hidden_place_;  // UI thread
  guint timed_hide_ = 0;               // the pending hide_after, 0 when none
};

// Monitor records in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);
std::vector<Monitor> all_monitors();
// The primary monitor, or the first one when the display names none.
GdkMonitor* primary_gdk_monitor();

}  // namespace tesmar::shell::gtk
