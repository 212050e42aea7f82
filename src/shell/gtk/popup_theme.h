#pragma once
// The pop-ups GTK draws for a page (a select's list, a tooltip, a context menu) take the colour
// scheme the page declares for its controls, as the system web view draws them: for a page whose
// root takes the dark scheme only, they are drawn in the dark variant of the desktop's theme.
// Every other window, the file dialogs and the tray's menu among them, keeps the desktop's look.
// UI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace tesmar::shell::gtk {

// True for a `color-scheme` value that admits the dark scheme only ("dark", "only dark").
bool declares_dark_only(std::string_view colour_scheme);

// Themes the pop-ups of the windows that follow_page_colour_scheme marks, from now on until the
// watch is dropped. One per process.
class PopupThemeWatch {
 public:
  PopupThemeWatch();
  ~PopupThemeWatch();
  PopupThemeWatch(const PopupThemeWatch&) = delete;
  PopupThemeWatch& operator=(const PopupThemeWatch&) = delete;

 private:
  guint signal_;
  gulong hook_;
};

// Reads the colour scheme of the document `view` has just loaded and marks `window` for it.
void follow_page_colour_scheme(GtkWindow* window, WebKitWebView* view);

}  // namespace tesmar::shell::gtk
