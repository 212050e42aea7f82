#pragma once
// A folder put in the place of another under the same name, for tests of clean-ups that must leave
// what only looks like theirs.

#include <filesystem>

namespace tesmar::testing {

// The new folder is made while the old one still exists, so that it cannot get the same identity.
inline void replace_with_look_alike(const std::filesystem::path& folder) {
  const std::filesystem::path gone = folder.string() + "-gone";
  std::filesystem::rename(folder, gone);
  std::filesystem::create_directory(folder);
  std::filesystem::remove_all(gone);
}

}  // namespace tesmar::testing
