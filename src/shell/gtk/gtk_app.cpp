/*
 * Runs the GTK and WebKit side of the shell: GtkApp builds a web view for each configured window,
 * serves the built-in pages over its own URI scheme, and carries bridge messages from pages to
 * commands and answers and events back. A page message goes through on_page_message,
 * read_bridge_message and dispatch to a Resolver, whose answer is run on the UI thread as a script
 * in the window found by label. The label-to-window map is shared across threads under
 * windows_mutex_; window signals reach the app through heap Binding pairs. run needs a GtkApp
 * owned by a shared_ptr and never returns.
 */
#include "shell/gtk/gtk_app.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <signal.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "json/json_text.h"
#include "shell/bridge_message.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/gtk_tray.h"
#include "shell/gtk/navigation_policy.h"
#include "shell/gtk/page_recovery.h"
#include "shell/gtk/pixbuf.h"
#include "shell/gtk/see_through.h"
#include "shell/gtk/shell_commands.h"
#include "shell/gtk/window_background.h"
#include "shell/gtk/x11_native.h"
#include "shell/permissions.h"

namespace tesmar::shell::gtk {
namespace {

// Both numbers are handed to workers_ when the app is constructed.
constexpr unsigned kAsyncWorkers = 2;
constexpr unsigned kMaxAsyncWorkers = 16;
// A failure of the set-up hook ends the process as every other failure of start-up does.
constexpr int kStartupFailureExitCode = 101;

// The decoded size comes from GLib, so bytes after an embedded NUL are kept; the result is raw
// bytes in a std::string, not text.
std::string base64_decode(const std::string& text) {
  gsize size = 0;
  guchar* bytes = g_base64_decode(text.c_str(), &size);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

// The app and window a signal handler works on; each connection gets its own copy, deleted by
// free_binding when GLib drops that handler's closure.
struct Binding {
  GtkApp* app;
  GtkShellWindow* window;
};

void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

// Copies content into GBytes, so the response does not depend on the strings passed in. The
// response's own content type is the bare MIME type, while the Content-Type header gets a charset
// for text and JSON: "text/html" becomes "text/html; charset=utf-8".
void finish_asset_request(WebKitURISchemeRequest* request, guint status, const char* reason, std::string mime,
                          std::string content) {
  const gsize size = content.size();
  GBytes* bytes = g_bytes_new(content.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (mime.starts_with("text/") || mime == "application/json") mime += "; charset=utf-8";
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Both the window, until the view is drawn, and the view, until its page paints, show the colour.
void show_until_page_paints(GtkWindow* window, WebKitWebView* view, const RgbColour& colour) {
  // Channels scale from 0..255 to 0..1: 255 gives 1.0 and 128 about 0.502; alpha is always opaque.
  const GdkRGBA opaque{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, 1.0};
  webkit_web_view_set_background_color(view, &opaque);
  set_window_background(window, opaque);
}

// A hidden window exists on the display, its state already announced.
void realize_hidden(GtkWindow* window, const WindowConfig& config) {
  // Realizing without showing creates the display window, so the initial state can be announced
  // before it is ever mapped.
  gtk_widget_realize(GTK_WIDGET(window));
  announce_initial_state(gtk_widget_get_window(GTK_WIDGET(window)), config.skip_taskbar, config.always_on_top);
}

// A window's visual is chosen before it is realized: to change it, the window is realized anew,
// hidden meanwhile and shown again where it was.
void realize_for_screen(GtkShellWindow& shell_window) {
  // unrealize drops the old visual and fit_to_screen picks a new one; the window is realized again
  // by showing it or by realize_hidden, while one that was neither shown nor realized stays
  // unrealized.
  GtkWindow* window = shell_window.gtk_window();
  GtkWidget* widget = GTK_WIDGET(window);
  const bool shown = gtk_widget_get_visible(widget) != 0;
  const bool realized = gtk_widget_get_realized(widget) != 0;
  int x = 0;
  int y = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_widget_hide(widget);
  gtk_widget_unrealize(widget);
  fit_to_screen(window);
  if (shown) {
    gtk_window_move(window, x, y);
    gtk_widget_show(widget);
  } else if (realized) {
    realize_hidden(window, shell_window.config());
  }
}

// A start-up failure the user must see: the application has no window yet to show it in.
void show_startup_error(const std::string& text) {
  // Runs a modal dialog in its own loop and returns only when the user closes it; the caller exits
  // right after.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Tesmar 无法启动");
  gtk_window_set_title(GTK_WINDOW(dialog), "Tesmar");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

// The web context, the settings and the icon are built once here and shared by every window.
// Automation is on only when TESMAR_AUTOMATION is exactly "1", and only then may a driver control
// the views.
GtkApp::GtkApp(AppBuilder builder, AppContext context, SandboxProbe sandbox)
    : builder_(std::move(builder)),
      context_(std::move(context)),
      sandbox_(std::move(sandbox)),
      ui_(std::make_shared<UiThread>()),
      workers_(kAsyncWorkers, kMaxAsyncWorkers) {
  const char* automation = g_getenv("TESMAR_AUTOMATION");
  automation_ = automation != nullptr && std::string_view(automation) == "1";

  // Pages keep nothing across runs, so the web view needs no data on disk.
  web_context_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), on_asset_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  web_settings_ = webkit_settings_new();
  // Two small pages: software drawing costs far less memory and start-up time.
  webkit_settings_set_hardware_acceleration_policy(web_settings_, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings_, FALSE);

  icon_ = pixbuf_from_rgba(context_.default_window_icon);
  // Theme and compositing changes reach the app with this as data; the destructor disconnects them
  // by that data.
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-theme-name", G_CALLBACK(on_theme_changed), this);
  g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_theme_changed), this);
  g_signal_connect(gdk_screen_get_default(), "composited-changed", G_CALLBACK(on_composited_changed), this);
}

GtkApp::~GtkApp() {
  // The default settings and screen stay alive after the app, so their handlers are disconnected
  // before anything is released.
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_signal_handlers_disconnect_by_data(gdk_screen_get_default(), this);
  if (icon_ != nullptr) g_object_unref(icon_);
  g_object_unref(web_settings_);
  g_object_unref(web_context_);
}

// Registers the termination signals on the main loop, queues on_ready and enters gtk_main. Each
// signal hands the app's shared pointer to the builder's end_request_handler and keeps its source,
// so a second signal reaches the handler again.
void GtkApp::run() {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal ignored when the application started (a hangup under nohup) stays ignored, as it
    // does for shells and daemons.
    struct sigaction found {};
    if (sigaction(number, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    g_unix_signal_add(
        number,
        +[](gpointer self) -> gboolean {
          auto* app = static_cast<GtkApp*>(self);
          app->builder_.end_request_handler(app->shared_from_this());
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  // Posted rather than called, so start-up runs inside the main loop once gtk_main is running.
  ui_->post([this] { on_ready(); });
  gtk_main();
  // The loop only ends through exit(), which never comes back here.
  std::abort();
}

// Start-up order: sandbox check, then the configured windows, then the desktop theme watch, then
// the builder's setup hook.
void GtkApp::on_ready() {
  // The first view starts WebKit's sandboxed processes; where they cannot start, WebKit would end
  // the process without a word.
  if (Status sandbox = sandbox_.verdict(); !sandbox) {
    const std::string text = sandbox_unavailable_text(sandbox.error());
    std::fprintf(stderr, "Failed to setup app: %s\n", text.c_str());
    show_startup_error(text);
    // This is GtkApp::exit, which flushes output and ends the process without running static
    // destructors.
    exit(kStartupFailureExitCode);
  }
  for (const WindowConfig& config : context_.windows) {
    // Windows whose create is false get no GTK window and no view.
    if (config.create) create_window(config);
  }
  // Only the tray follows the desktop's colours, and it comes with the set-up hook: the session
  // bus and the settings are reached once the pages are on their way, not before.
  theme_watch_ = platform::watch_desktop_theme([this] { on_theme_changed(nullptr, nullptr, this); });
  if (Status setup = builder_.setup(shared_from_this()); !setup) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", setup.error().c_str());
    exit(kStartupFailureExitCode);
  }
}

// Builds the GTK window from its config, then the view with the bridge script and message handler,
// registers the window under its label, connects its signals and starts loading the page. A second
// window with the same label replaces the first one in windows_.
void GtkApp::create_window(const WindowConfig& config) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  // Fractional sizes are truncated: a width of 800.7 becomes 800.
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (!config.resizable) {
    // set_resizable(FALSE) lets GTK shrink the window to its content; fixed hints keep the size.
    GdkGeometry hints{};  // NOLINT(bugprone-invalid-enum-default-initialization): only the size hints are read
    // Minimum and maximum both equal the configured size, so a window of 800 by 600 can be made
    // neither larger nor smaller.
    hints.min_width = hints.max_width = static_cast<int>(config.width);
    hints.min_height = hints.max_height = static_cast<int>(config.height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  // skip_taskbar also keeps the window out of pagers.
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  if (config.visible_on_all_workspaces) gtk_window_stick(window);
  if (config.maximized) gtk_window_maximize(window);
  if (config.fullscreen) gtk_window_fullscreen(window);
  if (icon_ != nullptr) gtk_window_set_icon(window, icon_);
  // A transparent window gets its visual here, before anything realizes it.
  if (config.transparent) fit_to_screen(window);

  // One content manager per view: its message signal does not say which view sent it. The bridge
  // goes into the application's own documents only.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string init_script = bridge_init_script(config.label);
  const std::string own_pages = std::string(kAssetOrigin) + "/*";
  const std::array<const gchar*, 2> allow_list{own_pages.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(init_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  const std::string handler_name(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler(content, handler_name.c_str());

  // Later views share the first view's web process, and with it whether automation controls them.
  std::shared_ptr<GtkShellWindow> first;
  {
    std::lock_guard lock(windows_mutex_);
    // Whichever window sits first in windows_ is used; only a view built without a related view
    // takes the app's web context and automation flag directly.
    if (!windows_.empty()) first = windows_.begin()->second;
  }
  WebKitWebView* view =
      first != nullptr && first->web_view() != nullptr
          ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first->web_view(), "settings",
                                         web_settings_, "user-content-manager", content, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "settings", web_settings_,
                                         "user-content-manager", content, "is-controlled-by-automation", automation_,
                                         nullptr));
  g_object_unref(content);
  keep_on_own_pages(view);
  if (config.background_colour) show_until_page_paints(window, view, *config.background_colour);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // The window is in windows_ before any signal is connected or the page loads, so the first
  // message and answer can already find it by label.
  auto shell_window = std::make_shared<GtkShellWindow>(config, ui_, window, view);
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = shell_window;
  }
  // Each handler below gets its own Binding with this raw pointer and the app, deleted by
  // free_binding when that handler goes.
  auto* raw = shell_window.get();
  const std::string message_signal = "script-message-received::" + handler_name;
  g_signal_connect_data(content, message_signal.c_str(),
                        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                          auto* bound = static_cast<Binding*>(data);
                          // A null text is passed on as an empty message, which the reader cannot
                          // parse and drops.
                          char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                          bound->app->on_page_message(*bound->window, text != nullptr ? text : "");
                          g_free(text);
                        }),
                        new Binding{this, raw}, free_binding, GConnectFlags(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
                          auto* bound = static_cast<Binding*>(data);
                          // A new document has none of the old page's callbacks.
                          if (load == WEBKIT_LOAD_COMMITTED) bound->window->forget_page();
                          // Once the page has loaded, the window follows its colour scheme, and a
                          // transparent window starts following the screen's compositing.
                          if (load == WEBKIT_LOAD_FINISHED) {
                            g_debug("page of %s loaded", bound->window->label().c_str());
                            follow_page_colour_scheme(bound->window->gtk_window(), bound->window->web_view());
                            if (bound->window->config().transparent) bound->app->follow_screen(*bound->window);
                          }
                        }),
                        new Binding{this, raw}, free_binding, GConnectFlags(0));
  g_signal_connect_data(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                          auto* bound = static_cast<Binding*>(data);
                          WindowEvent event{WindowEvent::Kind::CloseRequested};
                          bound->app->notify_window_event(*bound->window, event);
                          // TRUE when a handler set close_prevented, which stops GTK from
                          // destroying the window.
                          return event.close_prevented;
                        }),
                        new Binding{this, raw}, free_binding, GConnectFlags(0));
  g_signal_connect_data(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                          auto* bound = static_cast<Binding*>(data);
                          // Removes the window from windows_, so later answers and events for its
                          // label find nothing.
                          bound->app->forget_window(*bound->window);
                        }),
                        new Binding{this, raw}, free_binding, GConnectFlags(0));

  const std::string uri = std::string(kAssetOrigin) + "/" + config.url;
  reload_when_web_process_ends(view, uri);
  webkit_web_view_load_uri(view, uri.c_str());
  if (config.visible) {
    gtk_widget_show(GTK_WIDGET(window));
  } else {
    // A hidden window is realized anyway, so it exists on the display with its hints announced.
    realize_hidden(window, config);
  }
}

// The callback holds only a weak app and the label and looks the window up each time, so it does
// nothing once the app is gone or the window is closed or detached. A window that no longer fits
// the screen is rebuilt before its page is told.
void GtkApp::follow_screen(const GtkShellWindow& window) {
  follow_compositing(window.gtk_window(), window.web_view(), [weak = weak_from_this(), label = window.label()] {
    const auto app = weak.lock();
    const auto followed = app != nullptr ? app->find_gtk_window(label) : nullptr;
    if (followed == nullptr || !followed->attached()) return;
    if (!fits_screen(followed->gtk_window())) realize_for_screen(*followed);
    followed->page_follows_screen();
  });
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin_root = std::string(kAssetOrigin) + "/";
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!uri.starts_with(origin_root) || path == nullptr) {
    finish_asset_request(request, 404, "Not Found", "text/plain", "not found");
    return;
  }
  auto asset = load_asset(app->context_.assets, path);
  if (!asset) {
    finish_asset_request(request, 500, "Internal Server Error", "text/plain", asset.error());
  } else if (!*asset) {
    finish_asset_request(request, 404, "Not Found", "text/plain", "not found");
  } else {
    finish_asset_request(request, 200, "OK", std::move((*asset)->mime_type), std::move((*asset)->content));
  }
}

void GtkApp::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, app->context_.product_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(app->context_.package.version.major),
                                      static_cast<guint64>(app->context_.package.version.minor),
                                      static_cast<guint64>(app->context_.package.version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The driver works in the real main window rather than a new one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                     auto main = static_cast<GtkApp*>(data)->find_gtk_window("main");
                     return main != nullptr ? main->web_view() : static_cast<WebKitWebView*>(nullptr);
                   }),
                   app);
  // Closing the automation session ends the process with code 0.
  g_signal_connect(session, "will-close",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) { static_cast<GtkApp*>(data)->exit(0); }),
                   app);
}

void GtkApp::on_theme_changed(GObject*, GParamSpec*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  // Each window gets its own event object, so what one window's handlers set on it never reaches
  // another window.
  for (const auto& window : app->windows()) {
    WindowEvent event{WindowEvent::Kind::ThemeChanged};
    app->notify_window_event(*window, event);
  }
}

void GtkApp::on_composited_changed(GdkScreen*, gpointer self) {
  auto* app = static_cast<GtkApp*>(self);
  for (const auto& window : app->windows()) {
    // Only transparent windows still attached follow the change.
    if (window->config().transparent && window->attached()) app->follow_screen(*window);
  }
}

// Handlers run in registration order on the same event object, so a flag such as close_prevented
// set by one is seen by later ones and by the caller.
void GtkApp::notify_window_event(GtkShellWindow& window, WindowEvent& event) {
  const AppHandle self = shared_from_this();
  for (const auto& handler : builder_.window_event_handlers) handler(self, window, event);
}

// A message is served only while the view shows one of the app's own documents. A refusal with an
// address is answered as a rejected call with the quoted error; without one it is dropped. Base64
// bytes, when sent, replace the payload as RawBytes.
void GtkApp::on_page_message(GtkShellWindow& window, const std::string& message) {
  // The signal does not say which document sent the message; the view can only hold our own.
  const char* sender = window.web_view() != nullptr ? webkit_web_view_get_uri(window.web_view()) : nullptr;
  if (sender == nullptr || !is_own_document_uri(sender)) {
    log_dropped_message("the view shows another document");
    return;
  }
  auto read = read_bridge_message(message);
  if (auto* refused = std::get_if<RefusedBridgeMessage>(&read)) {
    if (!refused->reply_to) {
      log_dropped_message(refused->error);
    } else {
      answer(window.label(), *refused->reply_to, false, json::quote(refused->error));
    }
    return;
  }
  auto& call = std::get<BridgeCall>(read);
  std::variant<nlohmann::json, RawBytes> payload = std::move(call.payload);
  if (call.bytes_base64) payload = RawBytes{base64_decode(*call.bytes_base64)};
  dispatch(window, call.address, call.command, std::move(payload));
}

void GtkApp::log_dropped_message(const std::string& reason) {
  // A page that keeps sending such messages must not fill the log.
  if (std::exchange(dropped_message_logged_, true)) return;
  g_warning("dropped a bridge message (%s); later ones are dropped without a word", reason.c_str());
}

bool GtkApp::facility_registered(std::string_view command) const {
  // The facility name sits between "plugin:" and "|": "plugin:dialog|open" gives "dialog". A name
  // found in the built-in list counts as registered; any other must equal the name of a facility
  // the builder registered.
  const std::string_view name = command.substr(7, command.find('|') - 7);  // after "plugin:"
  if (std::string_view("app event image menu path resources tray webview window").find(name) !=
          std::string_view::npos &&
      !name.empty()) {
    return true;
  }
  return std::any_of(builder_.facilities.begin(), builder_.facilities.end(),
                     [&](const Facility& facility) { return facility.name == name; });
}

void GtkApp::dispatch(GtkShellWindow& window, const BridgeCallAddress& caller, const std::string& command,
                      std::variant<nlohmann::json, RawBytes> payload) {
  // The resolver holds a weak app, the label and the caller, so an answer after the app is gone is
  // dropped, and one for a closed window finds no window by its label.
  std::weak_ptr<GtkApp> weak = weak_from_this();
  auto resolver = std::make_shared<Resolver>([weak, label = window.label(), caller](bool ok, const std::string& value) {
    if (auto app = weak.lock()) app->answer(label, caller, ok, value);
  });
  // Permission is checked for every command, shell commands included, before anything runs; a
  // denial rejects the call with the quoted reason.
  if (Status allowed = check_command_permission(context_.permissions, command, window.label()); !allowed) {
    resolver->reject(json::quote(allowed.error()));
    return;
  }
  if (command.starts_with("plugin:")) {
    // A shell command needs a known facility and a '|' before its own name; otherwise it is
    // rejected as not found.
    if (!facility_registered(command) || command.find('|') == std::string::npos) {
      resolver->reject(json::quote(command_not_found_message(command)));
      return;
    }
    const auto* args = std::get_if<nlohmann::json>(&payload);
    // Shell commands get no raw bytes: a RawBytes payload reaches them as an empty object.
    serve_shell_command(*this, window, caller.document, command, args != nullptr ? *args : nlohmann::json::object(),
                        resolver);
    return;
  }
  Invocation invocation{command, std::move(payload), window.label(), shared_from_this(), resolver};
  // The builder's handler returns false for a command it does not know, which rejects the call as
  // not found.
  if (!builder_.command_handler(invocation)) resolver->reject(json::quote(command_not_found_message(command)));
}

void GtkApp::answer(const std::string& label, const BridgeCallAddress& caller, bool success,
                    const std::string& json_value) {
  // The window is looked up by label only when the script runs, so a window closed meanwhile gets
  // nothing. On the UI thread the answer goes at once; from any other thread it is posted there.
  auto deliver = [weak = weak_from_this(), label, caller, success, json_value] {
    auto app = weak.lock();
    if (!app) return;
    if (auto window = app->find_gtk_window(label))
      window->run_script(bridge_answer_script(caller, success, json_value));
  };
  if (ui_->is_current()) {
    deliver();
  } else {
    ui_->post(std::move(deliver));
  }
}

void GtkApp::deliver_event(std::string_view event, const std::string& payload_json,
                           const std::function<bool(const GtkShellWindow&)>& target) {
  for (const auto& window : windows()) {
    if (!target(*window)) continue;
    for (const PageListener& listener : window->listeners()) {
      if (listener.event != event) continue;
      // Each listener gets {"event":..., "id":..., "payload":...}: listener 3 of "ready" with
      // payload null gets {"event":"ready","id":3,"payload":null}. payload_json is pasted in as it
      // is, which is why emit_event checks it first.
      const std::string data = "{\"event\":" + json::quote(std::string(event)) +
                               ",\"id\":" + std::to_string(listener.id) + ",\"payload\":" + payload_json + "}";
      window->run_script(bridge_callback_script(listener.document, listener.handler, data));
    }
  }
}

Status GtkApp::emit_event(std::string_view event, std::string payload_json) {
  // Name and payload are checked while the caller can still see the error; delivery may happen
  // later on the UI thread, after success has been returned.
  if (Status name = check_event_name(event); !name) return name;
  if (!nlohmann::json::accept(payload_json)) return fail("event payload is not JSON");
  auto deliver = [weak = weak_from_this(), name = std::string(event), payload = std::move(payload_json)] {
    if (auto app = weak.lock()) app->deliver_event(name, payload, [](const GtkShellWindow&) { return true; });
  };
  if (ui_->is_current()) {
    deliver();
  } else {
    ui_->post(std::move(deliver));
  }
  return {};
}

void GtkApp::run_on_ui_thread(std::function<void()> work) { ui_->post(std::move(work)); }

void GtkApp::spawn_async(std::function<void()> work) { workers_.post(std::move(work)); }

void GtkApp::forget_window(GtkShellWindow& window) {
  // Detached before it leaves the map, so anyone still holding it, such as the follow_screen
  // callback, sees it as gone.
  window.detach();
  std::lock_guard lock(windows_mutex_);
  windows_.erase(window.label());
}

std::shared_ptr<Window> GtkApp::find_window(std::string_view label) { return find_gtk_window(label); }

std::shared_ptr<GtkShellWindow> GtkApp::find_gtk_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  const auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<GtkShellWindow>> GtkApp::windows() const {
  // Returns a copy, so callers loop and run handlers without holding windows_mutex_, which those
  // handlers may need for their own lookups.
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<GtkShellWindow>> all;
  all.reserve(windows_.size());
  for (const auto& [label, window] : windows_) all.push_back(window);
  return all;
}

void GtkApp::cleanup_before_exit() {
  // call_once makes repeated exits flush only once.
  std::call_once(cleaned_up_, [] { std::fflush(nullptr); });
}

void GtkApp::exit(int code) {
  cleanup_before_exit();
  // Detached task threads may still run; static destructors must not race them, and the web
  // processes end by themselves when their parent goes.
  std::_Exit(code);
}

Status GtkApp::build_tray(const TrayBuilder& builder) {
  auto icon = create_tray_icon(builder, weak_from_this());
  if (!icon) return fail(std::move(icon).error());
  // A tray built again with the same id replaces the earlier one.
  trays_[builder.id] = std::move(*icon);
  return {};
}

std::shared_ptr<TrayIcon> GtkApp::find_tray(std::string_view id) {
  const auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

namespace {

// Length of the shared part of two spans: 0+100 and 50+100 share 50; spans that do not meet give a
// negative difference, which is clamped to 0.
std::int64_t overlap(std::int64_t start_a, std::int64_t length_a, std::int64_t start_b, std::int64_t length_b) {
  return std::max<std::int64_t>(0, std::min(start_a + length_a, start_b + length_b) - std::max(start_a, start_b));
}

// The monitor a window is on: the one it overlaps most, else the nearest to its centre.
std::optional<PhysicalRect> monitor_of(const PhysicalRect& window) {
  // best_area starts at -1, so the first monitor is always taken. A larger overlap wins; among
  // monitors with no overlap the nearest centre wins by squared distance; equal positive overlaps
  // keep the earlier monitor. With no monitors the result is empty.
  std::optional<PhysicalRect> best;
  std::int64_t best_area = -1;
  std::int64_t best_distance = 0;
  const std::int64_t centre_x = window.position.x + std::int64_t{window.size.width} / 2;
  const std::int64_t centre_y = window.position.y + std::int64_t{window.size.height} / 2;
  for (const Monitor& monitor : all_monitors()) {
    const PhysicalRect area{monitor.position, monitor.size};
    const std::int64_t shared = overlap(window.position.x, window.size.width, area.position.x, area.size.width) *
                                overlap(window.position.y, window.size.height, area.position.y, area.size.height);
    const std::int64_t dx = centre_x - (area.position.x + std::int64_t{area.size.width} / 2);
    const std::int64_t dy = centre_y - (area.position.y + std::int64_t{area.size.height} / 2);
    const std::int64_t distance = dx * dx + dy * dy;
    if (shared > best_area || (shared == best_area && shared == 0 && distance < best_distance)) {
      best = area;
      best_area = shared;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

Result<std::optional<ForegroundWindow>> GtkApp::foreground_window() {
  // The X11 query runs on the UI thread and its result is handed back; no active window gives an
  // empty value, not an error.
  return ui_->call<Result<std::optional<ForegroundWindow>>>([]() -> Result<std::optional<ForegroundWindow>> {
    const auto active = x11_active_window(gdk_display_get_default());
    if (!active) return std::optional<ForegroundWindow>();
    ForegroundWindow window;
    window.visible = active->visible;
    window.fullscreen = active->fullscreen;
    window.frame = {{active->x, active->y}, {active->width, active->height}};
    window.monitor = monitor_of(window.frame);
    return std::optional<ForegroundWindow>(window);
  });
}

Result<std::unique_ptr<RunnableApp>> build_app(AppBuilder builder, AppContext context) {
  // The sandbox probe starts before GTK opens the display; a missing display is returned as an
  // error rather than ending the process.
  SandboxProbe sandbox = SandboxProbe::start();
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display for the windows");
  struct Runnable final : RunnableApp {
    explicit Runnable(std::shared_ptr<GtkApp> app) : app(std::move(app)) {}
    // GtkApp::run does not return, so neither does this.
    [[noreturn]] void run() override { app->run(); }
    std::shared_ptr<GtkApp> app;
  };
  return std::unique_ptr<RunnableApp>(
      std::make_unique<Runnable>(std::make_shared<GtkApp>(std::move(builder), std::move(context), std::move(sandbox))));
}

}  // namespace tesmar::shell::gtk

namespace tesmar::shell {

Result<std::unique_ptr<RunnableApp>> build_app(AppBuilder builder, AppContext context) {
  return gtk::build_app(std::move(builder), std::move(context));
}

void run_app(std::unique_ptr<RunnableApp> app) {
  app->run();
  std::abort();  // run() never comes back
}

void prepare_ui_process() {
  gtk::init_x11_threads();
  // The prompt is placed by position and shown without focus, which only X11 lets a program do;
  // on a Wayland desktop XWayland provides it. Wayland itself remains the fallback.
  gdk_set_allowed_backends("x11,*");
  // The views draw in software, so GL is never used here; probing the driver at start-up costs
  // about a hundred milliseconds. Set before any thread starts; a value from the user wins.
  g_setenv("GDK_GL", "disable", FALSE);
  // FALSE keeps any value already set in the environment, as for GDK_GL.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  // The pages' scripts are small and mostly run once: JavaScriptCore's interpreter runs them
  // without compiling machine code, which spares the web process its compiler threads and a few
  // megabytes, and gives web content no writable code memory.
  g_setenv("JSC_useJIT", "0", FALSE);
}

}  // namespace tesmar::shell
