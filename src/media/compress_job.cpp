/*
 * Starts one compression of a local video file with FFmpeg and answers the new task id. It checks
 * and probes the trimmed input, validates the request's choices, derives the output path and
 * creates its folder. It then resolves the FFmpeg binary and creates a staging area beside the
 * output, tied to a leftovers record under the id. FFmpeg runs inside the staging work folder and
 * is given only the output's file name. The spawned task receives the staging, leftovers, duration
 * and final output path.
 */
#include "media/compress_job.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "binaries/sidecar.h"
#include "media/compress_options.h"
#include "media/compress_task.h"
#include "media/probe.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "tasks/task_registry.h"
#include "tasks/task_staging.h"
#include "util/text.h"

namespace tesmar::media {
namespace {

Status create_output_dir(const std::filesystem::path& output_path) {
  const auto folder = output_path.parent_path();
  // A bare output name has no parent folder, so nothing needs creating.
  if (folder.empty()) return {};
  if (auto created = platform::create_folders(folder); !created) {
    return fail(format_output_dir_error(std::move(created).error()));
  }
  return {};
}

}  // namespace

Result<std::string> start_compress(const shell::AppHandle& app, const requests::CompressRequest& request) {
  const std::string input(text::trim(request.input));
  if (!is_existing_file(input)) return fail("文件不存在: " + input);
  auto info = probe_media(input);
  if (!info) return fail(std::move(info).error());
  auto crop = check_compress_choices(request);
  if (!crop) return fail(std::move(crop).error());

  // A requested height of 0 keeps the source height, which also names the output. Example: a
  // 1080-line source gives "-1080p".
  const std::uint32_t target_height = request.height != 0 ? request.height : info->height;
  const auto output_path = build_compress_output_path(input, request, target_height);
  if (auto created = create_output_dir(output_path); !created) return fail(std::move(created).error());

  auto ffmpeg = binaries::resolve_sidecar(binaries::BinaryKind::Ffmpeg);
  if (!ffmpeg) return fail(std::move(ffmpeg).error());
  std::string id = tasks::next_task_id("cz");
  tasks::LeftoverRecord leftovers(id);
  auto staging = tasks::create_task_staging(output_path.parent_path(), leftovers);
  if (!staging) return fail(std::move(staging).error());
  // FFmpeg would only fail late and in its own words where the drive cannot hold the name. Tried on
  // the drive itself, through the staging folder there; a name something holds already is one it can.
  const auto refused = staging->in_output_folder().folder().try_file_name(output_path.filename().native());
  if (refused && refused != std::errc::file_exists) {
    return fail("无法创建输出文件: " + platform::name_error_text(refused, output_path.filename()));
  }

  auto command = hidden_command(*ffmpeg);
  // Only the file name is passed, because FFmpeg's working folder is the staging work folder
  // rather than the output folder.
  command.args = build_ffmpeg_args(input, *info, request, *crop, platform::path_to_text(output_path.filename()));
  command.working_folder = staging->work_folder().folder().descriptor();
  CompressTaskContext context{.duration_seconds = info->duration_seconds,
                              .output_path = platform::path_to_text(output_path),
                              .staging = std::move(*staging),
                              .leftovers = std::move(leftovers)};
  // The staging and leftovers records are moved into the task context, so the spawned task owns
  // them from here.
  auto started = spawn_compress_sidecar(app, id, std::move(command), std::move(context));
  if (!started) return fail(std::move(started).error());
  return id;
}

}  // namespace tesmar::media
