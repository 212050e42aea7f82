#pragma once
// A transparent window shows the desktop through its clear parts only where a compositor runs;
// elsewhere they come out black. Its page learns which holds from its root element's
// data-composited ("true" or "false"), so that it can fill the whole window where it must; and
// there the view, until the page has painted, shows the colour the page then fills it with.
// UI thread only.

#include <webkit2/webkit2.h>

namespace tesmar::shell::gtk {

// Tells the document `view` shows whether its screen is composited now, and gives the view the
// matching background.
void follow_compositing(WebKitWebView* view);

}  // namespace tesmar::shell::gtk
