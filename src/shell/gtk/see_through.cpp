#include "shell/gtk/see_through.h"

#include <string_view>

namespace tesmar::shell::gtk {
namespace {

bool screen_is_composited(WebKitWebView* view) {
  return gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view))) != 0;
}

// The colour the page fills its window with when it cannot be see-through.
void take_page_colour(GObject* source, GAsyncResult* result, gpointer /*data*/) {
  auto* view = WEBKIT_WEB_VIEW(source);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, nullptr);
  gchar* colour = value != nullptr && jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  GdkRGBA parsed{};
  // Only while it still holds: a compositor may have started meanwhile.
  if (!screen_is_composited(view) && colour != nullptr && gdk_rgba_parse(&parsed, colour) != 0 && parsed.alpha == 1.0) {
    webkit_web_view_set_background_color(view, &parsed);
  }
  g_free(colour);
  if (value != nullptr) g_object_unref(value);
}

}  // namespace

void follow_compositing(WebKitWebView* view) {
  static constexpr std::string_view kSeeThrough = "document.documentElement.dataset.composited = 'true';";
  // Shown for the first time, the view has nothing of the page yet and would come out black.
  static constexpr std::string_view kFilled =
      "document.documentElement.dataset.composited = 'false'; getComputedStyle(document.body).backgroundColor";
  const bool composited = screen_is_composited(view);
  if (composited) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  const std::string_view script = composited ? kSeeThrough : kFilled;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, composited ? nullptr : take_page_colour, nullptr);
}

}  // namespace tesmar::shell::gtk
