#pragma once
// A running download as the task engine sees it: its context and its waiter policy.

#include <chrono>
#include <memory>
#include <string>

#include "platform/process.h"
#include "shell/shell.h"
#include "tasks/leftover_record.h"
#include "tasks/task_folders.h"
#include "tasks/task_staging.h"
#include "tasks/task_waiter.h"
#include "util/result.h"

namespace tesmar::downloader {

// What the waiter needs to find, describe and place the finished file. Dropping it removes the
// metadata folder and the staging folders with whatever they still hold.
struct DownloadTaskContext {
  std::string output_dir;  // as the request named it, for the path the page is given
  tasks::TaskFolder meta_dir;
  std::string url;
  std::chrono::system_clock::time_point started_at;
  // yt-dlp's working folder for the media file, made in the output folder (which it holds open) or,
  // where others could reach that one, in the cache folder.
  tasks::TaskStaging staging;
  bool audio_only = false;
  // What the task may leave; the task engine removes it once the folders are gone.
  tasks::LeftoverRecord leftovers;
};

// A download's excerpt of yt-dlp's standard error is cut to this many code points.
inline constexpr std::size_t kDownloadExcerptLimit = 1200;

// The download's part of the task waiter: progress from "[download]" lines, the error from
// yt-dlp's failure classes or its exit code, and on success the file (as yt-dlp reports it, else
// the newest one in the staging folder), its metadata, its place in the output folder under its
// title, the history entry, "probe" and "done". Video mode ends with an ".mp4" and audio mode with
// an ".mp3", or the task fails with "convert-failed". A yt-dlp that ran out of room in the cache
// folder fails with the hint of tasks::no_room_in_private_folder.
std::unique_ptr<tasks::TaskPolicy> supervise_download_sidecar(DownloadTaskContext context);

// Starts yt-dlp as the task `id`. On an error the context is dropped before this returns.
Status spawn_download_sidecar(shell::AppHandle app, std::string id, platform::ProcessCommand command,
                              DownloadTaskContext context);

}  // namespace tesmar::downloader
