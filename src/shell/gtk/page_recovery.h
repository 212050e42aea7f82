#pragma once
// A page whose web process ends (a crash, the system's memory killer, a kill) comes back: the view
// loads its page again, and the application goes on running. The new document starts afresh: it
// holds none of the old one's listeners or pending calls, so events of tasks the old page was
// following find no handler there and are dropped.

#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

namespace tesmar::shell::gtk {

// Within this time of the last reload a view waits this long before the next one, so a page that
// keeps bringing its web process down cannot keep the machine busy.
inline constexpr std::chrono::seconds kReloadPause{10};

// From now on, the view loads `uri` again whenever its web process ends.
void reload_when_web_process_ends(WebKitWebView* view, std::string uri);

}  // namespace tesmar::shell::gtk
