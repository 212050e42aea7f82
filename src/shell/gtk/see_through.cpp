#include "shell/gtk/see_through.h"

namespace tesmar::shell::gtk {

void tell_page_whether_composited(WebKitWebView* view) {
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(view))) != 0;
  const char* script = composited ? "document.documentElement.dataset.composited = 'true';"
                                  : "document.documentElement.dataset.composited = 'false';";
  webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tesmar::shell::gtk
