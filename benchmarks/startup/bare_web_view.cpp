// A bare WebKitGTK window loading a small page, with the settings the application's shell uses
// (no GL, no DMA-BUF renderer, software drawing, sandbox on, ephemeral context). Prints
// "page loaded" when the page has loaded, then idles until it is killed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Bare</title></head>"
    "<body><h1>Bare view</h1><p>A small page.</p></body></html>";

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::puts("page loaded");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 720);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
