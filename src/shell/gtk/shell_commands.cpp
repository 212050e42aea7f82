/*
 * Serves the shell's own commands for one calling window. serve_shell_command splits the command
 * into a facility and a name, wraps the app, caller, arguments and resolver in a ShellCall, and
 * hands it to one serve_*_command per facility. These answer through the call's reply or refuse;
 * the dialog answers later from its callback. Window and webview commands first resolve their
 * subject window from the optional `label` argument, and read-only window queries are looked up in
 * a static table. Sizes and positions come back in physical pixels: GTK's logical values
 * multiplied by the window's scale factor.
 */
#include "shell/gtk/shell_commands.h"

#include <functional>
#include <map>

#include "json/json_text.h"
#include "platform/paths.h"
#include "shell/gtk/file_dialog.h"

namespace tesmar::shell::gtk {
namespace {

using nlohmann::json;

// Everything but the resolver is borrowed by reference, so a ShellCall lives only for the
// synchronous part of one call. Anything that answers later must copy what it needs, as the dialog
// copies the resolver.
struct ShellCall {
  GtkApp& app;
  GtkShellWindow& caller;
  const std::string& document;
  const std::string& command;
  const json& args;
  std::shared_ptr<Resolver> resolver;

  // Both answers hand the resolver JSON text: reply dumps the value, and refuse passes the message
  // through quote.
  void reply(const json& value) const { resolver->resolve(value.dump()); }
  void refuse(const std::string& text) const { resolver->reject(tesmar::json::quote(text)); }
  // A required argument; on failure the call is answered and nothing is given.
  const json* require(const char* key, json::value_t type) const {
    // Args that are not an object, such as an array or null, count as missing every key.
    const auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end()) {
      refuse("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
             " missing required key " + key);
      return nullptr;
    }
    // nlohmann parses a non-negative integer as number_unsigned, so a request for an integer
    // accepts either integer kind. A handler of 5 is stored as unsigned and still fits. Every
    // other type must match exactly, so a float never passes for an integer.
    const bool fits = type == json::value_t::number_integer ? found->is_number_integer() : found->type() == type;
    if (!fits) {
      refuse("invalid args `" + std::string(key) + "` for command `" + command + "`: invalid type: " +
             tesmar::json::describe_unexpected(*found) + ", expected " + std::string(json(type).type_name()));
      return nullptr;
    }
    return &*found;
  }
  // The `event` argument, when it is a text that passes the shell's rule for event names.
  const json* event_name() const {
    const json* event = require("event", json::value_t::string);
    if (event == nullptr) return nullptr;
    // The name is checked only once it is known to be a string. A name the shell's rule refuses
    // gets that rule's own message.
    if (Status allowed = check_event_name(event->get_ref<const std::string&>()); !allowed) {
      refuse("invalid args `event` for command `" + command + "`: " + allowed.error());
      return nullptr;
    }
    return event;
  }
  // The window a window command is about: the `label` argument, else the caller.
  std::shared_ptr<GtkShellWindow> subject() const {
    const auto label = args.is_object() ? args.find("label") : args.end();
    // A missing or non-string label falls back to the caller's own label.
    const std::string wanted = label != args.end() && label->is_string() ? label->get<std::string>() : caller.label();
    auto window = app.find_gtk_window(wanted);
    // An unknown or detached window is refused here. The caller only sees the null and returns
    // without answering again.
    if (window == nullptr || !window->attached()) refuse("window not found: " + wanted);
    return window != nullptr && window->attached() ? window : nullptr;
  }
};

json size_json(std::int64_t width, std::int64_t height) { return {{"width", width}, {"height", height}}; }
json position_json(std::int64_t x, std::int64_t y) { return {{"x", x}, {"y", y}}; }

json monitor_json(const Monitor& monitor) {
  return {{"name", monitor.name ? json(*monitor.name) : json(nullptr)},
          {"size", size_json(monitor.size.width, monitor.size.height)},
          {"position", position_json(monitor.position.x, monitor.position.y)},
          {"workArea",
           {{"position", position_json(monitor.work_area_position.x, monitor.work_area_position.y)},
            {"size", size_json(monitor.work_area_size.width, monitor.work_area_size.height)}}},
          {"scaleFactor", monitor.scale_factor}};
}

// Wide, so that sizes and positions multiplied by it never overflow.
std::int64_t window_scale(GtkShellWindow& window) {
  // The scale factor is raised to at least 1, so a zero from GTK never wipes out a size.
  return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window.gtk_window())));
}

GdkWindowState window_state(GtkShellWindow& window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window.gtk_window()));
  // A window that is not yet realized has no GdkWindow and reports no state flags, so it reads as
  // neither minimized nor fullscreen.
  return surface != nullptr ? gdk_window_get_state(surface) : GdkWindowState(0);
}

// Read-only queries about one window, in physical pixels where they give sizes.
using WindowQuery = std::function<json(GtkShellWindow&)>;

const std::map<std::string, WindowQuery, std::less<>>& window_queries() {
  // The table is built once, on first use. std::less<> lets find take the command name as a
  // string_view without building a string.
  static const std::map<std::string, WindowQuery, std::less<>> queries{
      {"title", [](GtkShellWindow& w) { return json(gtk_window_get_title(w.gtk_window()) ?: ""); }},
      {"is_visible", [](GtkShellWindow& w) { return json(gtk_widget_get_visible(GTK_WIDGET(w.gtk_window())) != 0); }},
      {"is_focused", [](GtkShellWindow& w) { return json(gtk_window_is_active(w.gtk_window()) != 0); }},
      {"is_decorated", [](GtkShellWindow& w) { return json(gtk_window_get_decorated(w.gtk_window()) != 0); }},
      {"is_resizable", [](GtkShellWindow& w) { return json(w.config().resizable); }},
      {"is_maximizable", [](GtkShellWindow& w) { return json(w.config().maximizable); }},
      {"is_minimizable", [](GtkShellWindow& w) { return json(w.config().minimizable); }},
      {"is_closable", [](GtkShellWindow& w) { return json(gtk_window_get_deletable(w.gtk_window()) != 0); }},
      {"is_enabled", [](GtkShellWindow& w) { return json(gtk_widget_get_sensitive(GTK_WIDGET(w.gtk_window())) != 0); }},
      {"is_always_on_top", [](GtkShellWindow& w) { return json(w.config().always_on_top); }},
      {"is_maximized", [](GtkShellWindow& w) { return json(gtk_window_is_maximized(w.gtk_window()) != 0); }},
      {"is_minimized", [](GtkShellWindow& w) { return json((window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"is_fullscreen", [](GtkShellWindow& w) { return json((window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"scale_factor", [](GtkShellWindow& w) { return json(static_cast<double>(window_scale(w))); }},
      {"inner_size",
       [](GtkShellWindow& w) {
         int width = 0, height = 0;
         gtk_window_get_size(w.gtk_window(), &width, &height);
         // gtk_window_get_size gives logical pixels. An 800 by 600 window at scale 2 reports 1600
         // by 1200.
         return size_json(width * window_scale(w), height * window_scale(w));
       }},
      {"outer_size",
       [](GtkShellWindow& w) {
         GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()));
         GdkRectangle frame{};
         // Frame extents include the window manager's decorations. Without a realized GdkWindow
         // the rectangle stays zero and the answer is 0 by 0; outer_position behaves the same way.
         if (surface != nullptr) gdk_window_get_frame_extents(surface, &frame);
         return size_json(frame.width * window_scale(w), frame.height * window_scale(w));
       }},
      {"inner_position",
       [](GtkShellWindow& w) {
         int x = 0, y = 0;
         if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))) {
           // gdk_window_get_origin gives the client area's top-left corner in root coordinates, so
           // the frame is excluded. A window that is not realized reports 0,0.
           gdk_window_get_origin(surface, &x, &y);
         }
         return position_json(x * window_scale(w), y * window_scale(w));
       }},
      {"outer_position",
       [](GtkShellWindow& w) {
         GdkRectangle frame{};
         if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.gtk_window()))) {
           gdk_window_get_frame_extents(surface, &frame);
         }
         return position_json(frame.x * window_scale(w), frame.y * window_scale(w));
       }},
      {"theme",
       [](GtkShellWindow&) {
         gboolean dark = FALSE;
         // This reads the process-wide GTK setting, so every window gets the same answer whatever
         // its page declares.
         g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
         return json(dark ? "dark" : "light");
       }},
  };
  return queries;
}

void serve_window_command(const ShellCall& call, std::string_view name) {
  // These two commands need no subject window, so they run before the label is resolved, and a bad
  // label cannot make them fail.
  if (name == "get_all_windows") {
    json labels = json::array();
    for (const auto& window : call.app.windows()) labels.push_back(window->label());
    call.reply(labels);
    return;
  }
  if (name == "available_monitors") {
    json monitors = json::array();
    for (const Monitor& monitor : all_monitors()) monitors.push_back(monitor_json(monitor));
    call.reply(monitors);
    return;
  }
  auto window = call.subject();
  if (window == nullptr) return;
  if (name == "current_monitor" || name == "primary_monitor") {
    // The monitor lookup can fail, which is answered as a refusal, or find no monitor, which is
    // answered as null.
    auto monitor = name == "current_monitor" ? window->current_monitor() : window->primary_monitor();
    if (!monitor) return call.refuse(monitor.error());
    call.reply(*monitor ? monitor_json(**monitor) : json(nullptr));
  } else if (name == "internal_toggle_maximize") {
    // A window configured as non-resizable is left as it is but still answered, so the page's
    // promise settles.
    if (!window->config().resizable) return call.reply(nullptr);
    if (gtk_window_is_maximized(window->gtk_window())) {
      gtk_window_unmaximize(window->gtk_window());
    } else {
      gtk_window_maximize(window->gtk_window());
    }
    call.reply(nullptr);
  } else if (const auto query = window_queries().find(name); query != window_queries().end()) {
    call.reply(query->second(*window));
  } else {
    call.refuse(not_provided_message(call.command));
  }
}

void serve_event_command(const ShellCall& call, std::string_view name) {
  if (name == "listen") {
    const json* event = call.event_name();
    if (event == nullptr) return;
    const json* handler = call.require("handler", json::value_t::number_integer);
    if (handler == nullptr) return;
    // Ids come from the app rather than the window, so they differ across windows. Each listener
    // keeps the calling document alongside the handler.
    const std::uint64_t id = call.app.next_listener_id();
    call.caller.add_listener({id, event->get<std::string>(), handler->get<std::uint64_t>(), call.document});
    call.reply(id);
  } else if (name == "unlisten") {
    const json* event = call.event_name();
    if (event == nullptr) return;
    const json* id = call.require("eventId", json::value_t::number_integer);
    if (id == nullptr) return;
    call.caller.remove_listener(id->get<std::uint64_t>(), event->get<std::string>());
    call.reply(nullptr);
  } else if (name == "emit" || name == "emit_to") {
    std::string target_label;
    if (name == "emit_to") {
      const auto target = call.args.is_object() ? call.args.find("target") : call.args.end();
      // A missing target is answered with require's missing-key message. Its null result is
      // dropped because the call has already been answered.
      if (target == call.args.end()) return (void)call.require("target", json::value_t::object);
      // A target given as a plain string, or as an object with a string label, names one window.
      // Any other shape, like plain emit, leaves the label empty, and the predicate then admits
      // every window.
      if (target->is_string()) target_label = target->get<std::string>();
      if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
        target_label = (*target)["label"].get<std::string>();
      }
    }
    const json* event = call.event_name();
    if (event == nullptr) return;
    const auto payload = call.args.find("payload");
    // The payload travels as JSON text, and an absent payload becomes the literal null.
    const std::string payload_json = payload != call.args.end() ? payload->dump() : "null";
    call.app.deliver_event(event->get<std::string>(), payload_json, [&](const GtkShellWindow& window) {
      return target_label.empty() || window.label() == target_label;
    });
    call.reply(nullptr);
  } else {
    call.refuse(not_provided_message(call.command));
  }
}

void serve_app_command(const ShellCall& call, std::string_view name) {
  const AppContext& context = call.app.context();
  if (name == "version" || name == "shell_version") {
    call.reply(context.version);
  } else if (name == "name") {
    call.reply(context.product_name);
  } else if (name == "identifier") {
    call.reply(context.identifier);
  } else if (name == "bundle_type") {
    call.reply(nullptr);  // not started from an installed package
  } else if (name == "supports_multiple_windows") {
    call.reply(true);
  } else {
    call.refuse(not_provided_message(call.command));
  }
}

void serve_webview_command(const ShellCall& call, std::string_view name) {
  if (name == "get_all_webviews") {
    json views = json::array();
    for (const auto& window : call.app.windows()) {
      // Each window holds one view, so a view is listed under its window's label in both fields.
      views.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
    }
    return call.reply(views);
  }
  auto window = call.subject();
  if (window == nullptr) return;
  GtkAllocation area{};
  // The allocation is the view's rectangle inside its window in logical pixels, scaled like the
  // window queries.
  gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &area);
  const std::int64_t scale = window_scale(*window);
  if (name == "webview_size") {
    call.reply(size_json(area.width * scale, area.height * scale));
  } else if (name == "webview_position") {
    call.reply(position_json(area.x * scale, area.y * scale));
  } else {
    call.refuse(not_provided_message(call.command));
  }
}

void serve_dialog_command(const ShellCall& call, std::string_view name) {
  // Only open and save exist; any other dialog name is refused before an argument is read.
  if (name != "open" && name != "save") return call.refuse(not_provided_message(call.command));
  const auto options = call.args.is_object() ? call.args.find("options") : call.args.end();
  // A missing or non-object options value becomes an empty object.
  const json chosen_options = options != call.args.end() && options->is_object() ? *options : json::object();
  // The resolver is copied into the callback because the dialog answers after this ShellCall and
  // the arguments it borrows are gone. Whatever the dialog passes back is dumped as the answer.
  show_file_dialog(call.caller.gtk_window(), chosen_options, name == "save",
                   [resolver = call.resolver](const json& chosen) { resolver->resolve(chosen.dump()); });
}

void serve_process_command(const ShellCall& call, std::string_view name) {
  if (name == "exit") {
    const auto code = call.args.is_object() ? call.args.find("code") : call.args.end();
    // A missing or non-integer code exits with 0.
    call.app.exit(code != call.args.end() && code->is_number_integer() ? code->get<int>() : 0);
  }
  if (name == "restart") {
    auto exe = platform::current_exe_path();
    if (!exe) return call.refuse(exe.error());
    const std::string path = exe->string();
    // The new process gets only its own path as argv[0] and no further arguments. `path` stays
    // alive across the spawn because it is a local.
    gchar* argv[] = {const_cast<gchar*>(path.c_str()), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
      // The message is copied before the GError that holds it is freed.
      const std::string text = error->message;
      g_error_free(error);
      return call.refuse(text);
    }
    // The app exits only after the spawn has succeeded, so a failed restart leaves it running.
    call.app.exit(0);
  }
  call.refuse(not_provided_message(call.command));
}

}  // namespace

std::string not_provided_message(const std::string& command) {
  return "Command " + command + " is allowed but not provided by this build";
}

void serve_shell_command(GtkApp& app, GtkShellWindow& caller, const std::string& document, const std::string& command,
                         const json& args, const std::shared_ptr<Resolver>& resolver) {
  const ShellCall call{app, caller, document, command, args, resolver};
  // Commands have the form plugin:<facility>|<name>. The facility starts after the 7-character
  // prefix and ends at the bar, so plugin:window|title yields facility window and name title.
  const std::size_t bar = command.find('|');
  const std::string_view facility = std::string_view(command).substr(7, bar - 7);
  const std::string_view name = std::string_view(command).substr(bar + 1);
  if (facility == "window") return serve_window_command(call, name);
  if (facility == "event") return serve_event_command(call, name);
  if (facility == "app") return serve_app_command(call, name);
  if (facility == "webview") return serve_webview_command(call, name);
  if (facility == "dialog") return serve_dialog_command(call, name);
  if (facility == "process") return serve_process_command(call, name);
  // An unknown facility gets the same answer as an unknown name.
  call.refuse(not_provided_message(command));
}

}  // namespace tesmar::shell::gtk
