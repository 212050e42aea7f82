#include "updater/update_folder.h"

#include <random>
#include <string_view>
#include <utility>

#include "platform/paths.h"

namespace tesmar::updater {

namespace fs = std::filesystem;

Result<UpdateFolder> UpdateFolder::create(const std::string& prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return fail("cannot find the temporary folder: " + error.message());
  return create_in(base, prefix, fs::perms::owner_all);
}

Result<UpdateFolder> UpdateFolder::create_in(const fs::path& base, const std::string& prefix, fs::perms permissions) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::error_code error;
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += kChars[pick(random)];
    const fs::path path = base / name;
    if (fs::create_directory(path, error)) {
      UpdateFolder folder(path);
      fs::permissions(path, permissions, error);
      if (error) return fail("cannot set the permissions of " + platform::path_to_text(path) + ": " + error.message());
      return folder;
    }
    if (error) return fail("cannot create the folder " + platform::path_to_text(path) + ": " + error.message());
  }
  return fail("cannot create a new folder in " + platform::path_to_text(base));
}

UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UpdateFolder::~UpdateFolder() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace tesmar::updater
