/*
 * Supervises a yt-dlp run as a task. DownloadWaiterPolicy turns output lines into progress events
 * and notes when conversion starts. On failure it removes the staging folder and picks one error
 * to report. On success it finds the file, checks its extension, builds its metadata, places it in
 * the output folder, records history and emits "probe" and then "done". The policy holds the
 * task's folders in an optional context, and end_early drops them before the final event.
 * spawn_download_sidecar splits the leftover record from that context and passes both to the task
 * engine.
 */
#include "downloader/download_task.h"

#include <optional>
#include <utility>

#include "binaries/sidecar.h"
#include "downloader/finished_download.h"
#include "downloader/media_file_name.h"
#include "downloader/output_placement.h"
#include "downloader/ytdlp_args.h"
#include "downloader/ytdlp_output.h"
#include "history/history_store.h"
#include "platform/paths.h"
#include "tasks/task_events.h"
#include "tasks/task_spawn.h"
#include "util/text.h"

namespace tesmar::downloader {
namespace {

// Sent when the result is not the mode's container; the hint depends on audio or video mode.
constexpr std::string_view kConvertFailedCode = "convert-failed";
constexpr std::string_view kVideoConvertFailedHint = "无法在不重新编码的情况下把下载的视频转为 MP4，没有保存任何文件";
constexpr std::string_view kAudioConvertFailedHint = "无法把下载的内容转为 MP3 音频，没有保存任何文件";

// Lines that do not parse as progress are ignored.
void emit_download_progress(const shell::AppHandle& app, const std::string& id, const std::string& line) {
  const auto progress = parse_progress_line(line);
  if (!progress) return;
  tasks::emit_task_progress(app, id, tasks::TaskPhase::Downloading, progress->ratio, progress->eta, progress->speed);
}

// yt-dlp's steps that turn the downloaded media into the mode's MP4 or MP3.
bool starts_media_conversion(std::string_view line) {
  return line.starts_with("[Merger]") || line.starts_with("[VideoRemuxer]") || line.starts_with("[ExtractAudio]");
}

// FFmpeg, checked again for this use, to make the history card's picture; without it the
// thumbnail is inlined only when it is small enough as it is.
std::optional<std::filesystem::path> card_thumbnail_maker() {
  auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
  if (!ffmpeg) return std::nullopt;
  return std::move(*ffmpeg);
}

// Case-insensitive ASCII match of "." plus `extension` at the end, with at least one character
// before the dot. `extension` must be lower case. For example, "Clip.MP4" matches "mp4", but
// ".mp4" alone does not, since its size 4 is not above 3 + 1.
bool has_extension(std::string_view path, std::string_view extension) {
  if (path.size() <= extension.size() + 1) return false;
  const std::string_view tail = path.substr(path.size() - extension.size() - 1);
  if (tail.front() != '.') return false;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = tail[i + 1];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) return false;
  }
  return true;
}

class DownloadWaiterPolicy final : public tasks::TaskPolicy {
 public:
  // audio_only_ is declared before context_, so it is read before the context is moved. It also
  // survives end_early.
  explicit DownloadWaiterPolicy(DownloadTaskContext context)
      : audio_only_(context.audio_only), context_(std::move(context)) {}

  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    // Once set, converting_ stays set for the rest of the run.
    if (starts_media_conversion(text)) converting_ = true;
    emit_download_progress(app, id, text);
  }

  void on_failure(const shell::AppHandle& app, const std::string& id, const tasks::StderrTail& tail,
                  std::int32_t exit_code) override {
    context_->staging.remove();  // nothing half-made stays in the output folder
    std::string excerpt = tasks::excerpt(tail);
    // Cut by code points rather than bytes, so a multibyte character is never split.
    if (text::code_point_count(excerpt) > kDownloadExcerptLimit) {
      excerpt = std::string(text::first_code_points(excerpt, kDownloadExcerptLimit));
    }
    // Errors are chosen in this order: no room in the private folder, a known yt-dlp failure
    // class, a failed conversion, and otherwise the exit code with a generic hint.
    if (const auto no_room = tasks::no_room_in_private_folder(context_->staging, excerpt)) {
      tasks::emit_task_error(app, id, tasks::sidecar_exit_code(exit_code), *no_room);
      return;
    }
    if (const auto known = classify_ytdlp_error(excerpt)) {
      tasks::emit_task_error(app, id, known->code, known->hint);
      return;
    }
    // Counts as a conversion failure only when a conversion step had begun and the excerpt names
    // post-processing.
    if (converting_ && excerpt.find("Postprocessing:") != std::string::npos) {
      emit_convert_failed(app, id);
      return;
    }
    tasks::emit_task_error(app, id, tasks::sidecar_exit_code(exit_code), tasks::failure_hint(std::move(excerpt)));
  }

  tasks::TaskOutcome on_success(const shell::AppHandle& app, const std::string& id,
                                tasks::FinishingTask& task) override {
    // The staging folder is read through its descriptor, wherever it is by now; the metadata
    // folder, in the user's own data folder, by the path yt-dlp and FFmpeg were given too.
    const std::filesystem::path staging = context_->staging.work_folder().folder().path();
    const std::filesystem::path& meta_dir = context_->meta_dir.place();
    // yt-dlp's own report is tried first. Failing that, the newest file written into staging since
    // the start is used.
    auto produced = reported_downloaded_file(final_path_report(meta_dir), staging);
    if (!produced) produced = find_downloaded_file(platform::path_to_text(staging), context_->started_at);
    if (!produced) {
      end_early();  // the folders go before the error
      tasks::emit_output_missing(app, id);
      return tasks::TaskOutcome::Failed;
    }
    // A file of any other extension means the mode's container was never produced.
    const std::string_view extension = audio_only_ ? "mp3" : "mp4";
    if (!has_extension(produced->path, extension)) {
      end_early();
      emit_convert_failed(app, id);
      return tasks::TaskOutcome::Failed;
    }
    const auto finished_at = std::chrono::system_clock::now();
    // The card maker may be absent; the metadata is still built, only its picture differs.
    auto metadata = build_download_metadata(produced->path, meta_dir, context_->url, context_->started_at, finished_at,
                                            card_thumbnail_maker());
    // The file is named from the shown title, placed from staging into the output folder.
    const auto placed =
        place_in_output_dir(context_->staging, platform::path_from_text(produced->path).filename().native(),
                            platform::path_from_text(context_->output_dir),
                            media_file_name(metadata["title"].get<std::string>(), extension), task);
    if (!placed) {
      end_early();
      tasks::emit_output_save_failed(app, id, placed.error());
      return tasks::TaskOutcome::Failed;
    }
    // An empty inner value means the placement was cancelled; no event is sent from here.
    if (!*placed) return tasks::TaskOutcome::Cancelled;
    const PlacedFile& file = **placed;
    // History and the probe event both come before "done".
    history::record_download_history(app, id, metadata, platform::path_from_text(file.path));
    tasks::emit_task_probe(app, id, std::move(metadata));
    end_early();  // the folders go before "done"
    tasks::emit_task_done(app, id, file.path, file.size);
    return tasks::TaskOutcome::Succeeded;
  }

  void on_cancelled() override {
    // context_ is already empty after end_early, hence the check.
    if (context_) context_->staging.remove();
  }

 private:
  // Dropping the context removes the metadata and staging folders with their contents.
  void end_early() { context_.reset(); }

  void emit_convert_failed(const shell::AppHandle& app, const std::string& id) const {
    tasks::emit_task_error(app, id, std::string(kConvertFailedCode),
                           std::string(audio_only_ ? kAudioConvertFailedHint : kVideoConvertFailedHint));
  }

  const bool audio_only_;
  // Optional, so the folders can be dropped before the final event.
  std::optional<DownloadTaskContext> context_;
  bool converting_ = false;  // a conversion step has begun
};

}  // namespace

std::unique_ptr<tasks::TaskPolicy> supervise_download_sidecar(DownloadTaskContext context) {
  return std::make_unique<DownloadWaiterPolicy>(std::move(context));
}

Status spawn_download_sidecar(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                              DownloadTaskContext context) {
  // The record is taken out first because the order in which the call's arguments are evaluated is
  // unspecified. Otherwise the context could be moved into the policy before its leftovers were
  // extracted.
  tasks::LeftoverRecord leftovers = std::move(context.leftovers);
  return tasks::spawn_task(std::move(app), std::move(id), std::move(command),
                           supervise_download_sidecar(std::move(context)), std::move(leftovers));
}

}  // namespace tesmar::downloader
