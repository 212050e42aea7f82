/*
 * Attaches a heap Recovery record to a view's web-process-terminated signal. Its destroy notify
 * frees the record and removes any pending timer. Each termination reloads the stored URI at once
 * unless the last reload was less than kReloadPause ago; in that case a single timer reloads after
 * the full pause, and terminations meanwhile only log.
 */
#include "shell/gtk/page_recovery.h"

#include <optional>

namespace tesmar::shell::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Lives as long as the view's signal connection.
struct Recovery {
  std::string uri;
  std::optional<Clock::time_point> last_reload;
  guint pending = 0;  // a reload waiting for its pause to pass
  WebKitWebView* view = nullptr;
};

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended";
  }
  return "unknown reason";
}

void reload(Recovery& recovery) {
  // Stamped before loading, so the next termination measures from this reload.
  recovery.last_reload = Clock::now();
  webkit_web_view_load_uri(recovery.view, recovery.uri.c_str());
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& recovery = *static_cast<Recovery*>(data);
  g_warning("the web process of %s ended (%s); loading the page again", recovery.uri.c_str(), reason_text(reason));
  if (recovery.pending != 0) return;
  // Example: a termination 3 s after the last reload, with a 10 s pause, schedules the reload 10 s
  // later, not 7.
  if (!recovery.last_reload || Clock::now() - *recovery.last_reload >= kReloadPause) {
    reload(recovery);
    return;
  }
  recovery.pending = g_timeout_add_seconds(
      static_cast<guint>(kReloadPause.count()),
      +[](gpointer pending_data) -> gboolean {
        auto& waiting = *static_cast<Recovery*>(pending_data);
        waiting.pending = 0;
        reload(waiting);
        return G_SOURCE_REMOVE;
      },
      &recovery);
}

void free_recovery(gpointer data, GClosure*) {
  auto* recovery = static_cast<Recovery*>(data);
  // Removing the pending source keeps its callback from using the deleted record.
  if (recovery->pending != 0) g_source_remove(recovery->pending);
  delete recovery;
}

}  // namespace

void reload_when_web_process_ends(WebKitWebView* view, std::string uri) {
  auto* recovery = new Recovery{std::move(uri), std::nullopt, 0, view};
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_terminated), recovery, free_recovery,
                        GConnectFlags(0));
}

}  // namespace tesmar::shell::gtk
