#include "tasks/folder_hold.h"

namespace tesmar::tasks {

void hold_task_folder(FolderMoment /*moment*/, const std::filesystem::path& /*place*/) {}

}  // namespace tesmar::tasks
