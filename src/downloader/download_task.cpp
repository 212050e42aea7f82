#include "downloader/download_task.h"

#include <optional>
#include <utility>

#include "downloader/finished_download.h"
#include "downloader/ytdlp_output.h"
#include "history/history_store.h"
#include "platform/paths.h"
#include "tasks/task_events.h"
#include "tasks/task_spawn.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

void emit_download_progress(const shell::AppHandle& app, const std::string& id, const std::string& line) {
  const auto progress = parse_progress_line(line);
  if (!progress) return;
  tasks::emit_task_progress(app, id, tasks::TaskPhase::Downloading, progress->ratio, progress->eta, progress->speed);
}

class DownloadWaiterPolicy final : public tasks::TaskPolicy {
 public:
  explicit DownloadWaiterPolicy(DownloadTaskContext context) : context_(std::move(context)) {}

  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    emit_download_progress(app, id, text);
  }

  void on_failure(const shell::AppHandle& app, const std::string& id, const tasks::StderrTail& tail,
                  std::int32_t exit_code) override {
    std::string excerpt = tasks::excerpt(tail);
    if (text::code_point_count(excerpt) > kDownloadExcerptLimit) {
      excerpt = std::string(text::first_code_points(excerpt, kDownloadExcerptLimit));
    }
    if (const auto known = classify_ytdlp_error(excerpt)) {
      tasks::emit_task_error(app, id, known->code, known->hint);
      return;
    }
    tasks::emit_task_error(app, id, tasks::sidecar_exit_code(exit_code), tasks::failure_hint(std::move(excerpt)));
  }

  bool on_success(const shell::AppHandle& app, const std::string& id) override {
    const auto found = find_downloaded_file(context_->output_dir, context_->started_at);
    if (!found) {
      context_.reset();  // the metadata folder goes before the error
      tasks::emit_output_missing(app, id);
      return false;
    }
    const auto finished_at = std::chrono::system_clock::now();
    auto metadata =
        build_download_metadata(found->path, context_->meta_dir, context_->url, context_->started_at, finished_at);
    history::record_download_history(app, id, metadata, platform::path_from_text(found->path));
    tasks::emit_task_probe(app, id, std::move(metadata));
    context_.reset();  // the metadata folder goes before "done"
    tasks::emit_task_done(app, id, found->path, found->size);
    return true;
  }

 private:
  std::optional<DownloadTaskContext> context_;
};

}  // namespace

std::unique_ptr<tasks::TaskPolicy> supervise_download_sidecar(DownloadTaskContext context) {
  return std::make_unique<DownloadWaiterPolicy>(std::move(context));
}

Status spawn_download_sidecar(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                              DownloadTaskContext context) {
  return tasks::spawn_task(std::move(app), std::move(id), std::move(command),
                           supervise_download_sidecar(std::move(context)));
}

}  // namespace tesmar::downloader
