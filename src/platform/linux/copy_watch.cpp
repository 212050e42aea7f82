/*
 * Runs a CopyProcess and watches it from the GLib main loop through two sources. A descriptor
 * watch reads the child's reports and records progress and any outcome. A one-shot timer checks
 * for a stall and rearms itself for the time still left. Whichever source ends the copy calls end,
 * which removes both sources, marks the watch done and hands the outcome to the callback.
 */
#include "platform/linux/copy_watch.h"

#include <glib-unix.h>
#include <glib.h>

#include <utility>

namespace tesmar::platform {

struct CopyWatch::Callbacks {
  static gboolean on_report(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_stall_check(gpointer data);
};

Result<std::unique_ptr<CopyWatch>> CopyWatch::start(int from, int to, std::uint64_t max_bytes,
                                                    std::chrono::milliseconds stall_limit,
                                                    std::function<void(const CopyOutcome&)> ended) {
  auto copy = CopyProcess::start(from, to, max_bytes);
  if (!copy) return fail(std::move(copy).error());
  // Reaped whenever it ends, which for a child killed in a read that a file system never answers
  // is when that file system goes.
  g_child_watch_add(
      copy->id(), [](GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }, nullptr);
  return std::unique_ptr<CopyWatch>(new CopyWatch(std::move(*copy), stall_limit, std::move(ended)));
}

CopyWatch::CopyWatch(CopyProcess copy, std::chrono::milliseconds stall_limit,
                     std::function<void(const CopyOutcome&)> ended)
    : copy_(std::move(copy)), stall_limit_(stall_limit), ended_(std::move(ended)) {
  // Hangup and error are watched as well, so on_report also runs when the report channel is closed
  // or fails.
  report_source_ = g_unix_fd_add(copy_.report_descriptor(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 Callbacks::on_report, this);
  watch_for_stall(stall_limit_);
}

CopyWatch::~CopyWatch() {
  if (report_source_ != 0) g_source_remove(report_source_);
  if (stall_source_ != 0) g_source_remove(stall_source_);
  // Only a copy that has not ended is killed here; the child is reaped by the child watch added in
  // start.
  if (!done_) copy_.kill();
}

gboolean CopyWatch::Callbacks::on_report(gint /*fd*/, GIOCondition /*condition*/, gpointer data) {
  auto& watch = *static_cast<CopyWatch*>(data);
  const CopyProcess::Heard heard = watch.copy_.listen();
  if (heard.progressed) watch.last_progress_ = std::chrono::steady_clock::now();
  if (heard.outcome) watch.outcome_ = heard.outcome;
  if (!heard.ended) return G_SOURCE_CONTINUE;
  watch.report_source_ = 0;
  // An ended copy that never reported an outcome counts as CopyStep::Ended with 0.
  watch.end(watch.outcome_.value_or(CopyOutcome{CopyStep::Ended, 0}));
  return G_SOURCE_REMOVE;
}

gboolean CopyWatch::Callbacks::on_stall_check(gpointer data) {
  auto& watch = *static_cast<CopyWatch*>(data);
  watch.stall_source_ = 0;
  const auto quiet = std::chrono::steady_clock::now() - watch.last_progress_;
  // Rearms for the rest of the limit. With a 10000 ms limit and progress 4000 ms ago, the next
  // check comes in 6000 ms, so a copy is killed only after a full limit of silence.
  if (quiet < watch.stall_limit_) {
    watch.watch_for_stall(watch.stall_limit_ - quiet);
  } else {
    watch.copy_.kill();
    watch.end(CopyOutcome{CopyStep::Stalled, 0});
  }
  return G_SOURCE_REMOVE;
}

void CopyWatch::watch_for_stall(std::chrono::steady_clock::duration after) {
  // Rounded up, so 0.3 ms becomes 1 ms and a check never fires before the limit is reached.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
  stall_source_ = g_timeout_add(static_cast<guint>(ms), Callbacks::on_stall_check, this);
}

void CopyWatch::end(const CopyOutcome& outcome) {
  if (report_source_ != 0) g_source_remove(std::exchange(report_source_, 0));
  if (stall_source_ != 0) g_source_remove(std::exchange(stall_source_, 0));
  // Set before the callback, so the destructor kills nothing if the callback drops the watch.
  done_ = true;
  // Whoever is told may drop this watch meanwhile.
  const auto ended = std::move(ended_);
  ended(outcome);
}

}  // namespace tesmar::platform
