#pragma once
// The update's own folder: a new folder "{prefix}XXXXXXXX" of the system's temporary folder,
// readable by its owner only, that holds the package as it arrives and then its installer; or,
// on the root side, the folder of root's own copy of the package.

#include <filesystem>
#include <string>
#include <utility>

#include "platform/held_folder.h"
#include "util/result.h"

namespace tesmar::updater {

// Move-only; removes the folder and everything in it when dropped, unless kept.
class UpdateFolder {
 public:
  // Its owner's only from the moment it exists.
  static Result<UpdateFolder> create(const std::string& prefix);

  UpdateFolder(UpdateFolder&& other) noexcept;
  UpdateFolder& operator=(UpdateFolder&&) = delete;
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;
  ~UpdateFolder();

  const std::filesystem::path& path() const { return path_; }
  // An installer that was started owns the folder from now on.
  void keep() { path_.clear(); }

 private:
  explicit UpdateFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The root side's folder "{prefix}XXXXXXXX" in `base`, held by this run (platform/held_folder.h).
Result<platform::HeldFolder> create_held_folder(const std::filesystem::path& base, const std::string& prefix);

// A downloaded package: the file in its update folder; both go when it is dropped.
struct DownloadedPackage {
  UpdateFolder folder;
  std::filesystem::path file;
};

}  // namespace tesmar::updater
