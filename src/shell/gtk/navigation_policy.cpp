/*
 * Connects a decide-policy handler that refuses every new-window request and every navigation
 * whose URI does not start with the asset origin followed by a slash. All other decisions fall
 * through to WebKit.
 */
#include "shell/gtk/navigation_policy.h"

#include <string>

#include "shell/gtk/asset_scheme.h"

namespace tesmar::shell::gtk {
namespace {

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A navigation with no URI is refused and logged as well.
    if (uri == nullptr || !is_own_document_uri(uri)) {
      g_message("refused a navigation to %s", uri != nullptr ? uri : "(none)");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;  // the view's own handling
}

}  // namespace

bool is_own_document_uri(std::string_view uri) {
  // The trailing slash keeps a longer origin that only begins with the same text from matching.
  const std::string root = std::string(kAssetOrigin) + "/";
  return uri.starts_with(root);
}

// No data or disconnect is kept, so the handler lasts for the view's life.
void keep_on_own_pages(WebKitWebView* view) { g_signal_connect(view, "decide-policy", G_CALLBACK(decide), nullptr); }

}  // namespace tesmar::shell::gtk
