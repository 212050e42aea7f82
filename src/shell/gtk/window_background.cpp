/*
 * Keeps one CSS provider per window, stored as object data, and rewrites its single rule on each
 * call.
 */
#include "shell/gtk/window_background.h"

#include <string>

namespace tesmar::shell::gtk {
namespace {

constexpr const char* kProviderKey = "tesmar-background";

}  // namespace

void set_window_background(GtkWindow* window, const GdkRGBA& colour) {
  auto* provider = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(window), kProviderKey));
  if (provider == nullptr) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // g_object_unref is the destroy notify, so the window's data holds the provider's only
    // reference.
    g_object_set_data_full(G_OBJECT(window), kProviderKey, provider, g_object_unref);
  }
  gchar* css_colour = gdk_rgba_to_string(&colour);
  const std::string css = std::string("window { background-color: ") + css_colour + "; }";
  g_free(css_colour);
  // Loading replaces the provider's earlier rule, so the last colour set wins.
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

}  // namespace tesmar::shell::gtk
