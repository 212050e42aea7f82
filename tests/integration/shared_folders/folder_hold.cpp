// The shared-folder tests' programs hold at one moment of a staging folder's life when
// TESMAR_TEST_FOLDER_HOLD names a folder and TESMAR_TEST_FOLDER_HOLD_AT the moment ("made",
// "recorded" or "placing"): the first time, they write the folder's place to "held" there and wait
// until the test has opened and closed the named pipe "release" in it for writing
// (support/hold_point.h). Meanwhile another user may rename things in the output folder, or the
// test cancel the task.
#include <filesystem>
#include <string>

#include "platform/paths.h"
#include "support/hold_point.h"
#include "tasks/folder_hold.h"
#include "tasks/task_folders.h"

namespace tesmar::tasks {

void hold_task_folder(FolderMoment moment, const std::filesystem::path& place) {
  const auto folder = platform::env_var("TESMAR_TEST_FOLDER_HOLD");
  const auto at = platform::env_var("TESMAR_TEST_FOLDER_HOLD_AT");
  const char* names[] = {"made", "recorded", "placing"};
  if (!folder || !at || *at != names[static_cast<int>(moment)]) return;
  if (!place.filename().string().starts_with(kStagingFolderPrefix)) return;
  if (std::filesystem::exists(std::filesystem::path(*folder) / "held")) return;
  testing::hold_if_asked("TESMAR_TEST_FOLDER_HOLD", place.string());
}

}  // namespace tesmar::tasks
