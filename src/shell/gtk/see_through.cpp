#include "shell/gtk/see_through.h"

#include <memory>
#include <string_view>

#include "shell/gtk/window_background.h"

namespace tesmar::shell::gtk {
namespace {

// Where the screen is composited and offers a visual with an alpha channel, which it gives.
GdkVisual* see_through_visual(GtkWidget* widget) {
  GdkScreen* screen = gtk_widget_get_screen(widget);
  return gdk_screen_is_composited(screen) != 0 ? gdk_screen_get_rgba_visual(screen) : nullptr;
}

GdkVisual* visual_for_screen(GtkWidget* widget) {
  GdkVisual* see_through = see_through_visual(widget);
  return see_through != nullptr ? see_through : gdk_screen_get_system_visual(gtk_widget_get_screen(widget));
}

struct Following {
  GtkWindow* window;  // a reference of its own
  std::function<void()> then;
};

// The colour the page fills its window with when it cannot be see-through.
void take_page_colour(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Following> following(static_cast<Following*>(data));
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  gchar* colour = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  GdkRGBA parsed{};
  // Only while it still holds: a compositor may have started meanwhile.
  if (see_through_visual(GTK_WIDGET(following->window)) == nullptr && colour != nullptr &&
      gdk_rgba_parse(&parsed, colour) != 0 && parsed.alpha == 1.0) {
    webkit_web_view_set_background_color(view, &parsed);
    set_window_background(following->window, parsed);
  }
  g_free(colour);
  if (value != nullptr) g_object_unref(value);
  following->then();
  g_object_unref(following->window);
}

}  // namespace

bool fits_screen(GtkWindow* window) {
  return gtk_widget_get_visual(GTK_WIDGET(window)) == visual_for_screen(GTK_WIDGET(window));
}

void fit_to_screen(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  gtk_widget_set_visual(widget, visual_for_screen(widget));
  // Under its view, for the frames before the page's.
  gtk_widget_set_app_paintable(widget, see_through_visual(widget) != nullptr ? TRUE : FALSE);
}

void follow_compositing(GtkWindow* window, WebKitWebView* view, std::function<void()> then) {
  static constexpr std::string_view kSeeThrough = "document.documentElement.dataset.composited = 'true';";
  static constexpr std::string_view kFilled =
      "document.documentElement.dataset.composited = 'false'; getComputedStyle(document.body).backgroundColor";
  const bool see_through = see_through_visual(GTK_WIDGET(window)) != nullptr;
  if (see_through) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  const std::string_view script = see_through ? kSeeThrough : kFilled;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, take_page_colour,
                                      new Following{GTK_WINDOW(g_object_ref(window)), std::move(then)});
}

}  // namespace tesmar::shell::gtk
