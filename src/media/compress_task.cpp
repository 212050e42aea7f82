/*
 * Turns an FFmpeg compression run into task events. Each "out_time=" line becomes an encoding
 * ratio over the probed duration. When the run ends, CompressPolicy either moves the encoded file
 * from the staging folder into the output folder and reports its path and size, or reports why it
 * failed.
 */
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
  explicit CompressPolicy(CompressTaskContext context) : context_(std::move(context)) {}

  // encode_progress_ratio ignores lines that are not progress records, so every line can be handed
  // on.
  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    emit_encode_progress(app, id, context_.duration_seconds, text);
  }

  void on_failure(const shell::AppHandle& app, const std::string& id, const tasks::StderrTail& tail,
                  std::int32_t exit_code) override {
    // The staging goes first, whatever the failure. A tail that shows a full private folder then
    // gets that hint instead of the generic sidecar failure.
    context_.staging.remove();
    if (const auto no_room = tasks::no_room_in_private_folder(context_.staging, tasks::excerpt(tail))) {
      tasks::emit_task_error(app, id, tasks::sidecar_exit_code(exit_code), *no_room);
      return;
    }
    tasks::emit_sidecar_failure(app, id, tail, exit_code);
  }

  tasks::TaskOutcome on_success(const shell::AppHandle& app, const std::string& id,
                                tasks::FinishingTask& task) override {
    const auto output = platform::path_from_text(context_.output_path);
    const std::string name = output.filename().native();
    const tasks::TaskStaging& staging = context_.staging;
    std::error_code error;
    // An exit code of 0 is not enough: without the output's file in the work folder, the run fails
    // as missing output.
    const auto status = std::filesystem::status(staging.work_folder().folder().path() / name, error);
    if (error || !std::filesystem::exists(status)) {
      context_.staging.remove();
      tasks::emit_output_missing(app, id);
      return tasks::TaskOutcome::Failed;
    }
    std::string placed_name = name;
    // The first try replaces whatever holds the name. Only std::errc::file_exists moves on to
    // non-replacing tries of numbered_name(name, 2) through numbered_name(name, kNumberedNames +
    // 1), and if all of those are taken, put keeps that error.
    std::error_code put = staging.place_replacing(name, name, task);
    for (int number = 2; put == std::errc::file_exists && number <= tasks::kNumberedNames + 1; ++number) {
      placed_name = tasks::numbered_name(name, number);
      put = staging.place(name, placed_name, task);
    }
    if (put == std::errc::operation_canceled) return tasks::TaskOutcome::Cancelled;
    // Only a regular file has a size of its own to report.
    std::uint64_t bytes = 0;
    // The size is read before the staging is removed; a failed placement or an unreadable size
    // reports 0.
    const auto placed = staging.output_folder().path() / placed_name;
    if (!put && std::filesystem::is_regular_file(placed, error)) {
      const auto size = std::filesystem::file_size(placed, error);
      if (!error) bytes = size;
    }
    context_.staging.remove();
    if (put) {
      tasks::emit_output_save_failed(app, id, "无法保存压缩结果: " + platform::os_error_text(put.value()));
      return tasks::TaskOutcome::Failed;
    }
    // A numbered name is shown beside the requested path, in the same parent folder.
    const std::string shown =
        placed_name == name ? context_.output_path : platform::path_to_text(output.parent_path() / placed_name);
    tasks::emit_task_done(app, id, shown, bytes);
    return tasks::TaskOutcome::Succeeded;
  }

  void on_cancelled() override { context_.staging.remove(); }

 private:
  CompressTaskContext context_;
};

}  // namespace

// Example: a duration of 200 and "out_time=00:01:40.000000" give 100 / 200 = 0.5. A time past the
// duration stays at 0.99, so a time record alone never shows the encode as complete.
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
  // The leftovers are taken out before the call because the order of evaluating its arguments is
  // unspecified, so reading context.leftovers inside the call could find the context already moved
  // into the policy.
  tasks::LeftoverRecord leftovers = std::move(context.leftovers);
  return tasks::spawn_task(std::move(app), std::move(id), std::move(command),
                           supervise_compress_sidecar(std::move(context)), std::move(leftovers));
}

}  // namespace tesmar::media
