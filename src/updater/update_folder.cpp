/*
 * Creates uniquely named update folders by trying random eight-character names until one can be
 * made. UpdateFolder::create and create_held_folder both give make_new_folder a callback that
 * creates the folder for one name, and only a name clash leads to another try. An UpdateFolder
 * owns its path and removes the whole tree when destroyed, unless keep or a move has emptied the
 * path.
 */
#include "updater/update_folder.h"

#include <functional>
#include <random>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/file_system.h"
#include "platform/paths.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

// A folder made by `make` under the name "{prefix}XXXXXXXX" in `base`, a new name each time one
// is taken.
template <class Folder>
Result<Folder> make_new_folder(const fs::path& base, const std::string& prefix,
                               const std::function<Result<Folder, std::error_code>(const std::string&)>& make) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  // Up to 16 names are drawn from 62 characters each. Only file_exists is retried, and any other
  // error is returned at once with the path that failed.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i) name += kChars[pick(random)];
    auto made = make(name);
    if (made) return std::move(*made);
    if (made.error() != std::errc::file_exists) {
      return fail("cannot create the folder " + platform::path_to_text(base / name) + ": " + made.error().message());
    }
  }
  return fail("cannot create a new folder in " + platform::path_to_text(base));
}

}  // namespace

Result<UpdateFolder> UpdateFolder::create(const std::string& prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) return fail("cannot find the temporary folder: " + error.message());
  const auto make = [&](const std::string& name) -> Result<UpdateFolder, std::error_code> {
    if (const std::error_code made = platform::create_private_dir(base / name)) return fail(made);
    return UpdateFolder(base / name);
  };
  return make_new_folder<UpdateFolder>(base, prefix, make);
}

Result<platform::HeldFolder> create_held_folder(const fs::path& base, const std::string& prefix) {
  return make_new_folder<platform::HeldFolder>(
      base, prefix, [&](const std::string& name) { return platform::HeldFolder::create(base, name); });
}

// The source is left with an empty path, so its destructor removes nothing.
UpdateFolder::UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UpdateFolder::~UpdateFolder() {
  std::error_code ignored;
  // Removal errors are dropped because a destructor cannot report them.
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace tesmar::updater
