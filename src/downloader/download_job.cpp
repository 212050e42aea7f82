/*
 * Starts a download task. First it checks the link and output folder and resolves yt-dlp, which is
 * required, plus FFmpeg and Node, which are optional. Only then does it make a task id, a metadata
 * folder and a staging folder, so a failed check creates no task folders. It builds the yt-dlp
 * command from the request's options and hands the command, with a context holding the folders, to
 * spawn_download_sidecar. A LeftoverRecord tracks each task folder as soon as it exists.
 */
#include "downloader/download_job.h"

#include <chrono>
#include <optional>

#include "binaries/sidecar.h"
#include "downloader/download_checks.h"
#include "downloader/download_task.h"
#include "downloader/task_meta_dir.h"
#include "downloader/ytdlp_args.h"
#include "downloader/ytdlp_launch.h"
#include "platform/paths.h"
#include "tasks/leftover_record.h"
#include "tasks/task_registry.h"
#include "tasks/task_staging.h"

namespace tesmar::downloader {
namespace {

// A sidecar that cannot be resolved counts as absent and its error text is dropped, unlike yt-dlp,
// whose absence fails the start.
std::optional<std::filesystem::path> optional_sidecar(binaries::BinaryKind kind) {
  auto path = binaries::resolve_sidecar(kind);
  if (!path) return std::nullopt;
  return std::move(*path);
}

}  // namespace

Result<std::string> start_download(const shell::AppHandle& app, const requests::DownloadRequest& request) {
  auto link = checked_download_link(request.url);
  if (!link) return fail(std::move(link).error());
  auto output_dir = created_output_dir(request.out_dir);
  if (!output_dir) return fail(std::move(output_dir).error());
  auto ytdlp = binaries::resolve_sidecar(binaries::BinaryKind::YtDlp);
  if (!ytdlp) return fail(std::move(ytdlp).error());
  auto ffmpeg = optional_sidecar(binaries::BinaryKind::Ffmpeg);
  auto node = optional_sidecar(binaries::BinaryKind::Node);

  std::string id = tasks::next_task_id("dl");
  tasks::LeftoverRecord leftovers(id);
  auto meta_dir = create_task_meta_dir();
  if (!meta_dir) return fail(std::move(meta_dir).error());
  // The metadata folder is recorded by both its place and its identity right after it is created.
  // The record is then given to create_task_staging for the staging folder.
  leftovers.add_folder(meta_dir->place(), meta_dir->identity());
  auto staging = tasks::create_task_staging(platform::path_from_text(*output_dir), leftovers);
  if (!staging) return fail(std::move(staging).error());

  YtdlpOptions options;
  options.meta_dir = meta_dir->place();
  options.audio_only = request.audio_only;
  options.ffmpeg = std::move(ffmpeg);
  options.use_browser_cookies = request.use_browser_cookies;
  options.node = std::move(node);
  platform::ProcessCommand command = ytdlp_command(*ytdlp, build_ytdlp_args(options));
  // "--" ends the options, so a link that begins with a dash is never read as a yt-dlp option. The
  // link therefore goes after every built argument.
  command.args.insert(command.args.end(), {"--", *link});
  // yt-dlp writes into the staging folder, and reported_downloaded_file later resolves relative
  // names against it.
  command.working_folder = staging->work_folder().folder().descriptor();

  // find_downloaded_file ignores files written more than a second before this moment.
  const auto started_at = std::chrono::system_clock::now();
  DownloadTaskContext context{.output_dir = std::move(*output_dir),
                              .meta_dir = std::move(*meta_dir),
                              .url = std::move(*link),
                              .started_at = started_at,
                              .staging = std::move(*staging),
                              .audio_only = request.audio_only,
                              .leftovers = std::move(leftovers)};
  // The context moves into the waiter policy. On an error it is dropped before this returns, and
  // only on success does the caller get the id.
  auto started = spawn_download_sidecar(app, id, std::move(command), std::move(context));
  if (!started) return fail(std::move(started).error());
  return id;
}

}  // namespace tesmar::downloader
