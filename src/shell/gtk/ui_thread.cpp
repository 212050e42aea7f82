/*
 * Queues work onto the GTK main loop as one-shot idle sources.
 */
#include "shell/gtk/ui_thread.h"

#include <glib.h>

#include <memory>

namespace tesmar::shell::gtk {

void UiThread::post(std::function<void()> work) const {
  auto* task = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // The source is removed after one run, and the destroy notify then deletes the heap copy.
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace tesmar::shell::gtk
