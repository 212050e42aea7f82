#pragma once
// The views stay on the application's own pages: every navigation elsewhere (a link, a script, a
// frame, a link or file dropped on the window) and every new window is refused, so no other
// document ever gets the bridge.

#include <webkit2/webkit2.h>

#include <string_view>

namespace tesmar::shell::gtk {

// Whether a URI belongs to the application's own pages.
bool is_own_document_uri(std::string_view uri);

// Refuses, from now on, every navigation of the view that leaves the own pages.
void keep_on_own_pages(WebKitWebView* view);

}  // namespace tesmar::shell::gtk
