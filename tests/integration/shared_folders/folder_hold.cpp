// The shared-folder tests' task program holds at one moment of a staging folder's start when
// TESMAR_TEST_FOLDER_HOLD names a folder and TESMAR_TEST_FOLDER_HOLD_AT the moment ("made" or
// "recorded"): it writes the folder's place to "held" there and waits until the test has opened
// and closed the named pipe "release" in it for writing. Meanwhile another user may rename
// things in the output folder.
#include <filesystem>
#include <fstream>

#include "platform/paths.h"
#include "tasks/folder_hold.h"
#include "tasks/task_folders.h"

namespace tesmar::tasks {

void hold_task_folder(FolderMoment moment, const std::filesystem::path& place) {
  const auto folder = platform::env_var("TESMAR_TEST_FOLDER_HOLD");
  const auto at = platform::env_var("TESMAR_TEST_FOLDER_HOLD_AT");
  if (!folder || !at || *at != (moment == FolderMoment::Made ? "made" : "recorded")) return;
  if (!place.filename().string().starts_with(kStagingFolderPrefix)) return;
  const std::filesystem::path held = std::filesystem::path(*folder) / "held";
  std::ofstream(held.string() + ".part") << place.string();
  std::filesystem::rename(held.string() + ".part", held);
  // Opening a named pipe for reading waits for its writer.
  std::ifstream release(std::filesystem::path(*folder) / "release");
}

}  // namespace tesmar::tasks
