#include "media/compress_task.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "media/ffmpeg_output.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "tasks/task_events.h"
#include "tasks/task_spawn.h"
#include "util/text.h"

namespace tesmar::media {
namespace {

constexpr std::string_view kOutTimeKey = "out_time=";

class CompressPolicy final : public tasks::TaskPolicy {
 public:
  explicit CompressPolicy(CompressTaskContext context)
      : staging_dir_guard_(std::move(context.staging_dir_guard)), context_(std::move(context)) {}

  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    emit_encode_progress(app, id, context_.duration_seconds, text);
  }

  void on_failure(const shell::AppHandle& app, const std::string& id, const tasks::StderrTail& tail,
                  std::int32_t exit_code) override {
    staging_dir_guard_.reset();
    tasks::emit_sidecar_failure(app, id, tail, exit_code);
  }

  bool on_success(const shell::AppHandle& app, const std::string& id) override {
    const auto staged = platform::path_from_text(context_.staged_path);
    std::error_code error;
    const auto status = std::filesystem::status(staged, error);
    if (error || !std::filesystem::exists(status)) {
      staging_dir_guard_.reset();
      tasks::emit_output_missing(app, id);
      return false;
    }
    const auto output = platform::path_from_text(context_.output_path);
    // A rename replaces the name itself: a link standing there is replaced, not written through.
    std::filesystem::rename(staged, output, error);
    staging_dir_guard_.reset();
    if (error) {
      tasks::emit_output_save_failed(app, id, "无法保存压缩结果: " + platform::os_error_text(error.value()));
      return false;
    }
    // Only a regular file has a size of its own to report.
    std::uint64_t bytes = 0;
    if (std::filesystem::is_regular_file(output, error)) {
      const auto size = std::filesystem::file_size(output, error);
      if (!error) bytes = size;
    }
    tasks::emit_task_done(app, id, context_.output_path, bytes);
    return true;
  }

  void on_cancelled() override { staging_dir_guard_.reset(); }

 private:
  std::optional<tasks::TaskMetaDirGuard> staging_dir_guard_;
  CompressTaskContext context_;
};

}  // namespace

std::optional<double> encode_progress_ratio(double duration_seconds, std::string_view line) {
  const auto record = text::trim(line);
  if (!record.starts_with(kOutTimeKey)) return std::nullopt;
  const auto seconds = parse_ffmpeg_time(record.substr(kOutTimeKey.size()));
  if (!seconds || duration_seconds <= 0) return std::nullopt;
  double ratio = *seconds / duration_seconds;
  if (ratio < 0) ratio = 0;
  if (ratio > 0.99) ratio = 0.99;
  return ratio;
}

void emit_encode_progress(const shell::AppHandle& app, const std::string& id, double duration_seconds,
                          std::string_view line) {
  if (const auto ratio = encode_progress_ratio(duration_seconds, line)) {
    tasks::emit_task_progress(app, id, tasks::TaskPhase::Encoding, *ratio, std::nullopt, std::nullopt);
  }
}

std::unique_ptr<tasks::TaskPolicy> supervise_compress_sidecar(CompressTaskContext context) {
  return std::make_unique<CompressPolicy>(std::move(context));
}

Status spawn_compress_sidecar(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                              CompressTaskContext context) {
  tasks::LeftoverRecord leftovers = std::move(context.leftovers);
  return tasks::spawn_task(std::move(app), std::move(id), std::move(command),
                           supervise_compress_sidecar(std::move(context)), std::move(leftovers));
}

}  // namespace tesmar::media
