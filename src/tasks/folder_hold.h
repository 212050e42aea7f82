#pragma once
// The moments of a task folder's life at which a test build can hold: just after the folder is
// made, before it is opened and checked; once it is recorded for the next start; and between the
// blocks of a finished file copied out of it. Only the programs of the shared-folder tests hold
// there (tests/integration/shared_folders/folder_hold.cpp, linked into them in place of
// folder_hold.cpp), so that another user can rename things, or the test cancel the task, meanwhile;
// every other build passes straight through.

#include <filesystem>

namespace tesmar::tasks {

enum class FolderMoment { Made, Recorded, Placing };

void hold_task_folder(FolderMoment moment, const std::filesystem::path& place);

}  // namespace tesmar::tasks
