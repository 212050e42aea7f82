/*
 * Implements one shell window over a GTK window and its web view. Each public request runs on the
 * UI thread through request() or ui_->call, and it fails once detach() has cleared the window
 * pointer. Hiding records the window's place so that show() can restore it. A hide_after timer is
 * a GLib source whose id is kept, so a later show, hide, detach or destruction cancels it.
 * Callbacks waiting for a page event are kept per event name. They are posted once the page
 * registers a listener for that event and, for a transparent window, only after
 * page_follows_screen().
 */
#include "shell/gtk/gtk_window.h"

#include <algorithm>
#include <utility>

#include "shell/gtk/x11_native.h"

namespace tesmar::shell::gtk {

GtkShellWindow::GtkShellWindow(WindowConfig config, std::shared_ptr<const UiThread> ui, GtkWindow* window,
                               WebKitWebView* view)
    : config_(std::move(config)),
      ui_(std::move(ui)),
      window_(window),
      view_(view),
      page_follows_screen_(!config_.transparent) {}

// The timer's data is `this`, so a pending timed hide must be removed before the object goes away.
GtkShellWindow::~GtkShellWindow() { cancel_timed_hide(); }

// After this, request, current_monitor and native_handle fail with "no longer exists" and
// run_script does nothing; waiting callbacks are dropped without running.
void GtkShellWindow::detach() {
  cancel_timed_hide();
  window_ = nullptr;
  view_ = nullptr;
  listeners_.clear();
  waiting_for_listener_.clear();
}

void GtkShellWindow::when_page_listens(std::string_view event, std::function<void()> then) {
  if (window_ == nullptr) return;
  // A callback runs at once only when a listener for the event exists and the page may be handed
  // callbacks; otherwise it waits.
  const bool listening = std::any_of(listeners_.begin(), listeners_.end(),
                                     [&](const PageListener& listener) { return listener.event == event; });
  if (listening && page_follows_screen_) {
    then();
    return;
  }
  // Replaces any earlier waiting callback for the same event, so only the last one per event ever
  // runs.
  waiting_for_listener_.insert_or_assign(std::string(event), std::move(then));
}

void GtkShellWindow::hand_over_waiting() {
  if (!page_follows_screen_) return;
  // Several listeners for one event hand over a single callback, because the first match erases
  // the entry.
  for (const PageListener& listener : listeners_) {
    const auto waiting = waiting_for_listener_.find(listener.event);
    if (waiting == waiting_for_listener_.end()) continue;
    // Once the page has the answer to its listen call.
    ui_->post(std::move(waiting->second));
    waiting_for_listener_.erase(waiting);
  }
}

void GtkShellWindow::page_follows_screen() {
  page_follows_screen_ = true;
  hand_over_waiting();
}

// Waiting callbacks stay for the new document's listeners; a transparent window holds them again
// until page_follows_screen() is called anew.
void GtkShellWindow::forget_page() {
  listeners_.clear();
  page_follows_screen_ = !config_.transparent;
}

void GtkShellWindow::remove_listener(std::uint64_t id, std::string_view event) {
  // Removes every entry matching both id and event; an unmatched pair changes nothing.
  std::erase_if(listeners_, [&](const PageListener& listener) { return listener.id == id && listener.event == event; });
}

void GtkShellWindow::add_listener(PageListener listener) {
  listeners_.push_back(std::move(listener));
  hand_over_waiting();
}

Status GtkShellWindow::request(const std::function<void(GtkWindow*)>& action) {
  return ui_->call<Status>([&]() -> Status {
    // Checked inside the UI-thread call, so a window detached before the action runs still fails
    // rather than touching a null pointer.
    if (window_ == nullptr) return fail("window " + config_.label + " no longer exists");
    action(window_);
    return {};
  });
}

void GtkShellWindow::cancel_timed_hide() {
  // Resetting to 0 marks that no timed hide is pending.
  if (timed_hide_ != 0) g_source_remove(timed_hide_);
  timed_hide_ = 0;
}

gboolean GtkShellWindow::on_timed_hide(gpointer self) {
  auto* window = static_cast<GtkShellWindow*>(self);
  // Cleared first because returning G_SOURCE_REMOVE ends the source, and a later cancel_timed_hide
  // must not remove it a second time.
  window->timed_hide_ = 0;
  if (window->window_ != nullptr) window->hide_keeping_place(window->window_);
  return G_SOURCE_REMOVE;
}

void GtkShellWindow::hide_keeping_place(GtkWindow* window) {
  // The place is recorded only while the window is visible, so hiding an already hidden window
  // keeps the place from its first hide.
  if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    Place place;
    gtk_window_get_position(window, &place.x, &place.y);  // the frame's corner, as gtk_window_move takes it
    gtk_window_get_size(window, &place.width, &place.height);
    place.maximized = gtk_window_is_maximized(window) != 0;
    hidden_place_ = place;
  }
  gtk_widget_hide(GTK_WIDGET(window));
}

Status GtkShellWindow::show() {
  return request([this](GtkWindow* window) {
    cancel_timed_hide();
    // std::exchange consumes the saved place, so it is applied at most once; it is cleared even
    // when the window is already visible and therefore not moved.
    if (const auto place = std::exchange(hidden_place_, std::nullopt);
        place && !gtk_widget_get_visible(GTK_WIDGET(window))) {
      if (place->maximized) {
        gtk_window_maximize(window);
      } else {
        // Also undoes an earlier maximize request that GTK would otherwise repeat on mapping.
        gtk_window_unmaximize(window);
        gtk_window_move(window, place->x, place->y);
        gtk_window_resize(window, place->width, place->height);
      }
    }
    // gtk_widget_show maps without raising, so a window that must not take the focus keeps it off.
    gtk_widget_show(GTK_WIDGET(window));
  });
}

Status GtkShellWindow::hide() {
  return request([this](GtkWindow* window) {
    cancel_timed_hide();
    hide_keeping_place(window);
  });
}

Status GtkShellWindow::hide_after(std::chrono::milliseconds delay) {
  return request([this, delay](GtkWindow* /*window*/) {
    cancel_timed_hide();
    // A negative delay becomes 0, and counts above guint's range are capped at G_MAXUINT so that
    // the cast cannot wrap.
    const auto milliseconds = std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT);
    timed_hide_ = g_timeout_add(static_cast<guint>(milliseconds), on_timed_hide, this);
  });
}

// GTK functions that take only the GtkWindow are passed directly as the action.
Status GtkShellWindow::minimize() { return request(gtk_window_iconify); }

Status GtkShellWindow::unminimize() { return request(gtk_window_deiconify); }

Status GtkShellWindow::set_focus() { return request(gtk_window_present); }

Status GtkShellWindow::set_skip_taskbar(bool skip) {
  return request([skip](GtkWindow* window) { gtk_window_set_skip_taskbar_hint(window, skip); });
}

Status GtkShellWindow::set_position(PhysicalPosition position) {
  return request([this, position](GtkWindow* window) {
    hidden_place_.reset();  // the new place wins over the one it was hidden at
    // GTK places windows in logical pixels.
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
    gtk_window_move(window, position.x / scale, position.y / scale);
  });
}

// GDK gives geometry and work area in logical pixels; each is multiplied by the integer scale, so
// a 1920x1080 area at scale 2 becomes 3840x2160. The name stays unset when GDK has no model.
Monitor describe_monitor(GdkMonitor* monitor) {
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  Monitor described;
  if (const char* model = gdk_monitor_get_model(monitor)) described.name = model;
  described.position = {area.x * scale, area.y * scale};
  described.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
  described.work_area_position = {work.x * scale, work.y * scale};
  described.work_area_size = {static_cast<std::uint32_t>(work.width * scale),
                              static_cast<std::uint32_t>(work.height * scale)};
  described.scale_factor = scale;
  return described;
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  monitors.reserve(static_cast<std::size_t>(gdk_display_get_n_monitors(display)));
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
  }
  return monitors;
}

GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
  // nullptr only when the display has no monitors at all.
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() {
  return ui_->call<Result<std::optional<Monitor>>>([&]() -> Result<std::optional<Monitor>> {
    if (window_ == nullptr) return fail("window " + config_.label + " no longer exists");
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface)
                                             : primary_gdk_monitor();  // not realized yet: where it will appear
    // No monitor yields an empty optional, not an error.
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() {
  // It uses no window, so it still succeeds after detach().
  return ui_->call<Result<std::optional<Monitor>>>([]() -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = primary_gdk_monitor();
    if (monitor == nullptr) return std::optional<Monitor>();
    return std::optional<Monitor>(describe_monitor(monitor));
  });
}

Result<NativeHandle> GtkShellWindow::native_handle() {
  return ui_->call<Result<NativeHandle>>([&]() -> Result<NativeHandle> {
    if (window_ == nullptr) return fail("window " + config_.label + " no longer exists");
    // Realizing creates the GdkWindow, so an id exists even before the window is first shown.
    gtk_widget_realize(GTK_WIDGET(window_));
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    if (const auto id = x11_window_id(surface)) return NativeHandle{NativeHandle::Kind::X11, *id};
    // When x11_window_id yields none, the default handle is returned rather than a failure.
    return NativeHandle{};
  });
}

void GtkShellWindow::run_script(const std::string& script) const {
  if (view_ == nullptr) return;
  // Without a cancellable or a callback, the script's result and any error are discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace tesmar::shell::gtk
