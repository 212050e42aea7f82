#pragma once
// A compression as a task: FFmpeg's progress over the probed duration, and its outcome.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"
#include "shell/shell.h"
#include "tasks/leftover_record.h"
#include "tasks/task_staging.h"
#include "tasks/task_waiter.h"
#include "util/result.h"

namespace tesmar::media {

// What the task keeps of the job until it ends. Dropping it removes the staging folder with
// whatever it still holds.
struct CompressTaskContext {
  double duration_seconds = 0;
  std::string output_path;  // the output's path, whose name a finished encode takes in the output folder
  // FFmpeg's working folder, made in the output folder (which it holds open) or, where others could
  // reach that one, in the cache folder; FFmpeg writes the file of the output's name there.
  tasks::TaskStaging staging;
  // What the task may leave; the task engine removes it once the staging folder is gone.
  tasks::LeftoverRecord leftovers;
};

// The fraction done that an "out_time=" record gives, in [0, 0.99]; nothing for any other line or
// when the duration is 0 or less. A duration that is not a number gives a ratio that is not either.
std::optional<double> encode_progress_ratio(double duration_seconds, std::string_view line);

// Emits an "encoding" progress event when the line is one of FFmpeg's position records.
void emit_encode_progress(const shell::AppHandle& app, const std::string& id, double duration_seconds,
                          std::string_view line);

// The compression's part of the task waiter. FFmpeg writes into the task's own staging folder; the
// file there becomes the output only after FFmpeg has exited with 0, replacing whatever stood at
// the output's name (an older output, a link: the name is replaced, nothing is written through
// it). A copy out of the cache folder that finds the name taken again meanwhile takes the next free
// name "{stem} (2).{ext}", ..., and "done" names it. A failure, a cancellation or any other end
// removes the staging folders, so the output's name never holds half an encode. An FFmpeg that ran
// out of room in the cache folder fails with the hint of tasks::no_room_in_private_folder.
std::unique_ptr<tasks::TaskPolicy> supervise_compress_sidecar(CompressTaskContext context);

// Starts FFmpeg as the task `id`; "running" is emitted before this returns.
Status spawn_compress_sidecar(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                              CompressTaskContext context);

}  // namespace tesmar::media
