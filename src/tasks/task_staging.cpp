/*
 * Places a task's finished files into the output folder. The staging folder always sits inside the
 * output folder. When others may write in it, a second, private folder in the cache is used for
 * the work. Without the private folder, a file is placed by a rename from the staging folder into
 * the output folder after the task settles. With it, the file is copied into a new file in the
 * output folder and settled before the copy is kept. Each folder is entered in the leftover record
 * as soon as it exists.
 */
#include "tasks/task_staging.h"

#include "platform/folder_reach.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "tasks/folder_hold.h"

namespace tesmar::tasks {
namespace {

std::error_code cancelled() { return std::make_error_code(std::errc::operation_canceled); }

}  // namespace

std::error_code TaskStaging::place(const std::string& name, const std::string& to_name, FinishingTask& task) const {
  // Settling comes before the rename: a cancel that came first leaves the file unmoved and yields
  // operation_canceled, and once settled no cancel can reach the task.
  if (private_) return copy(name, to_name, task);
  if (!task.settle()) return cancelled();
  return in_output_.folder().move_without_replacing(name, output_folder(), to_name);
}

std::error_code TaskStaging::place_replacing(const std::string& name, const std::string& to_name,
                                             FinishingTask& task) const {
  if (!private_) {
    if (!task.settle()) return cancelled();
    // A rename replaces the name itself: a link standing there is replaced, not written through.
    return in_output_.folder().move_replacing(name, output_folder(), to_name);
  }
  const std::error_code copied = copy(name, to_name, task);
  // Only a taken name leads to removal and a second copy; success and every other error return at
  // once. A name gone meanwhile does not stop the retry.
  if (copied != std::errc::file_exists) return copied;
  const std::error_code removed = output_folder().remove_file(to_name);
  if (removed && removed != std::errc::no_such_file_or_directory) return removed;
  return copy(name, to_name, task);
}

std::error_code TaskStaging::copy(const std::string& name, const std::string& to_name, FinishingTask& task) const {
  auto made = output_folder().create_file(to_name);
  if (!made) return made.error();
  // Passed to the copy so that a cancel made during the copy is seen while it runs.
  const auto stop = [&] {
    hold_task_folder(FolderMoment::Placing, private_->place());
    return task.cancelled();
  };
  if (const std::error_code copied = made->copy_from(private_->folder(), name, stop)) return copied;
  if (const std::error_code flushed = made->flush()) return flushed;
  // Settled while the file is still open: a cancel that came first still takes it away by its
  // descriptor, and none that comes later can.
  if (!task.settle()) return cancelled();
  return made->keep();
}

void TaskStaging::remove() noexcept {
  if (private_) private_->remove();
  in_output_.remove();
}

Result<TaskStaging> create_task_staging(const std::filesystem::path& output_dir, LeftoverRecord& leftovers) {
  auto in_output = create_staging_dir(output_dir);
  if (!in_output) return fail(std::move(in_output).error());
  // The first folder is recorded before the second is tried, so a failure of the private folder
  // still leaves it on record.
  leftovers.add_folder(in_output->place(), in_output->identity());
  if (!platform::others_may_write_in(in_output->folder())) return TaskStaging(std::move(*in_output));
  auto own = create_private_staging_dir();
  if (!own) return fail(std::move(own).error());
  leftovers.add_folder(own->place(), own->identity());
  return TaskStaging(std::move(*in_output), std::move(*own));
}

std::string numbered_name(std::string_view file_name, int number) {
  const std::size_t dot = file_name.rfind('.');
  const std::string_view stem = file_name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : file_name.substr(dot);
  // "clip.mp4" with 2 gives "clip (2).mp4"; "a.tar.gz" with 1 gives "a.tar (1).gz"; "README" with
  // 3 gives "README (3)", because substr(0, npos) keeps the whole name.
  return std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
}

std::optional<std::string> no_room_in_private_folder(const TaskStaging& staging, std::string_view helper_words) {
  // The message names the cache folder only when a private folder was used and the helper's output
  // reports a lack of space; otherwise there is no message.
  if (!staging.private_parent() || !platform::tells_of_no_room(helper_words)) return std::nullopt;
  return "无法在缓存目录中写入文件: " + platform::path_to_text(*staging.private_parent()) + " 的空间不足";
}

}  // namespace tesmar::tasks
