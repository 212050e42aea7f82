#pragma once
// A transparent window shows the desktop through its clear parts only where a compositor runs;
// elsewhere they come out black. Its page learns which holds from its root element's
// data-composited ("true" or "false"), so that it can fill the whole window where it must.
// UI thread only.

#include <webkit2/webkit2.h>

namespace tesmar::shell::gtk {

// Tells the document `view` shows whether its screen is composited now.
void tell_page_whether_composited(WebKitWebView* view);

}  // namespace tesmar::shell::gtk
