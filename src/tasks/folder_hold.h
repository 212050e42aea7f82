#pragma once
// The moments of a task folder's start at which a test build can hold: just after the folder is
// made, before it is opened and checked, and once it is recorded for the next start. Only the
// program of the shared-folder tests holds there (tests/integration/shared_folders/folder_hold.cpp,
// linked into it in place of folder_hold.cpp), so that another user can rename things meanwhile;
// every other build passes straight through.

#include <filesystem>

namespace tesmar::tasks {

enum class FolderMoment { Made, Recorded };

void hold_task_folder(FolderMoment moment, const std::filesystem::path& place);

}  // namespace tesmar::tasks
