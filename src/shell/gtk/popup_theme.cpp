#include "shell/gtk/popup_theme.h"

#include <string>

namespace tesmar::shell::gtk {
namespace {

// On a window: its page's controls are dark. On a widget: it already has the dark provider.
constexpr const char* kDarkPageKey = "tesmar-dark-page";
constexpr const char* kDarkenedKey = "tesmar-darkened";

GtkCssProvider* dark_theme() {
  gchar* theme = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-theme-name", &theme, nullptr);
  // GTK keeps named providers for the process's life; a theme without a dark variant gives its
  // own look back, which changes nothing.
  GtkCssProvider* provider = gtk_css_provider_get_named(theme != nullptr ? theme : "Adwaita", "dark");
  g_free(theme);
  return provider;
}

// Child widgets take their styles from their own context, so each one gets the provider.
void darken(GtkWidget* widget, GtkCssProvider* provider) {
  if (g_object_get_data(G_OBJECT(widget), kDarkenedKey) == nullptr) {
    // Just above the desktop's theme, which GTK adds at the settings' priority; below the
    // application's and the user's own rules.
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_SETTINGS + 1);
    g_object_set_data(G_OBJECT(widget), kDarkenedKey, GINT_TO_POINTER(1));
  }
  if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(
        GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) { darken(child, GTK_CSS_PROVIDER(data)); },
        provider);
  }
}

gboolean on_widget_mapped(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count == 0) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  if (widget == nullptr || !GTK_IS_WINDOW(widget)) return TRUE;
  GtkWindow* popup = GTK_WINDOW(widget);
  GtkWindow* owner = gtk_window_get_transient_for(popup);
  if (gtk_window_get_window_type(popup) == GTK_WINDOW_POPUP && owner != nullptr &&
      g_object_get_data(G_OBJECT(owner), kDarkPageKey) != nullptr) {
    darken(widget, dark_theme());
  }
  return TRUE;  // stay for every later pop-up
}

guint map_signal() {
  // A class's signals exist once the class does.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  return g_signal_lookup("map", GTK_TYPE_WIDGET);
}

}  // namespace

bool declares_dark_only(std::string_view colour_scheme) {
  bool dark = false;
  bool light = false;
  while (!colour_scheme.empty()) {
    const std::size_t blank = colour_scheme.find(' ');
    const std::string_view word = colour_scheme.substr(0, blank);
    dark = dark || word == "dark";
    light = light || word == "light";
    if (blank == std::string_view::npos) break;
    colour_scheme.remove_prefix(blank + 1);
  }
  return dark && !light;
}

PopupThemeWatch::PopupThemeWatch()
    : signal_(map_signal()), hook_(g_signal_add_emission_hook(signal_, 0, on_widget_mapped, nullptr, nullptr)) {}

PopupThemeWatch::~PopupThemeWatch() { g_signal_remove_emission_hook(signal_, hook_); }

void follow_page_colour_scheme(GtkWindow* window, WebKitWebView* view) {
  static constexpr std::string_view kQuery = "getComputedStyle(document.documentElement).colorScheme";
  g_object_ref(window);
  webkit_web_view_evaluate_javascript(
      view, kQuery.data(), static_cast<gssize>(kQuery.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* owner = static_cast<GtkWindow*>(data);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        gchar* scheme = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        const bool dark = scheme != nullptr && declares_dark_only(scheme);
        g_object_set_data(G_OBJECT(owner), kDarkPageKey, dark ? GINT_TO_POINTER(1) : nullptr);
        g_free(scheme);
        if (value != nullptr) g_object_unref(value);
        g_object_unref(owner);
      },
      window);
}

}  // namespace tesmar::shell::gtk
