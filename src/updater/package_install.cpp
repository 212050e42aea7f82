#include "updater/package_install.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

// The update's own folder; removed again unless the installer started.
class UpdateFolder {
 public:
  static Result<UpdateFolder> create(const std::string& prefix) {
    static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) return fail("cannot find the temporary folder: " + error.message());
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string name = prefix;
      for (int i = 0; i < 8; ++i) name += kChars[pick(random)];
      const fs::path path = base / name;
      if (fs::create_directory(path, error)) {
        fs::permissions(path, fs::perms::owner_all, error);
        return UpdateFolder(path);
      }
      if (error) return fail("cannot create the folder " + platform::path_to_text(path) + ": " + error.message());
    }
    return fail("cannot create a new folder in " + platform::path_to_text(base));
  }

  UpdateFolder(UpdateFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  UpdateFolder& operator=(UpdateFolder&&) = delete;
  UpdateFolder(const UpdateFolder&) = delete;
  UpdateFolder& operator=(const UpdateFolder&) = delete;
  ~UpdateFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  // The installer owns the folder from now on.
  void keep() { path_.clear(); }

 private:
  explicit UpdateFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Status write_file(const fs::path& path, std::string_view bytes, bool executable) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wbx"), std::fclose);
  if (!file) return fail("cannot write " + platform::path_to_text(path) + ": " + platform::os_error_text(errno));
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() || std::fflush(file.get()) != 0) {
    return fail("cannot write " + platform::path_to_text(path) + ": " + platform::os_error_text(errno));
  }
  std::error_code error;
  const auto perms = executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(path, perms, error);
  if (error) return fail("cannot make " + platform::path_to_text(path) + " executable: " + error.message());
  return {};
}

// An entry name that stays inside the folder it is unpacked into.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name)) {
    if (part == "..") return false;
  }
  return true;
}

Status unpack_zip(std::string_view package, const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* raw_archive = source == nullptr ? nullptr : zip_open_from_source(source, ZIP_RDONLY, &error);
  if (raw_archive == nullptr) {
    if (source != nullptr) zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail("the update archive cannot be read: " + text);
  }
  zip_error_fini(&error);
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(raw_archive, zip_discard);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    const std::string name = raw_name == nullptr ? "" : raw_name;
    if (!is_safe_entry_name(name)) return fail("the update archive holds an entry outside its folder: " + name);
    const fs::path target = folder / fs::path(name);
    std::error_code dir_error;
    fs::create_directories(name.ends_with('/') ? target : target.parent_path(), dir_error);
    if (dir_error) return fail("cannot unpack " + name + ": " + dir_error.message());
    if (name.ends_with('/')) continue;
    zip_stat_t stat;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> entry(zip_fopen_index(archive.get(), index, 0), zip_fclose);
    if (!entry || zip_stat_index(archive.get(), index, 0, &stat) != 0) {
      return fail("cannot unpack " + name + ": " + zip_strerror(archive.get()));
    }
    std::string bytes(static_cast<std::size_t>(stat.size), '\0');
    if (zip_fread(entry.get(), bytes.data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
      return fail("cannot unpack " + name + ": " + zip_file_strerror(entry.get()));
    }
    if (Status written = write_file(target, bytes, false); !written) return written;
  }
  return {};
}

// The top level of the unpacked folder, in the order the system lists it.
std::vector<std::string> top_level_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    names.push_back(it->path().filename().string());
  }
  return names;
}

std::string not_installable(PackageForm form) {
  return std::string(form == PackageForm::WindowsInstaller ? "a Windows Installer package" : "a Windows executable") +
         " is not installable on this system";
}

}  // namespace

Status install_package(const InstallRequest& request, std::string_view package) {
  const PackageForm form = detect_package_form(package);
  if (form == PackageForm::Unknown) return fail("the update package is of an unknown form");
  if (form != PackageForm::Zip && !installable_here(form)) return fail(not_installable(form));

  const std::string stem = request.app_name + "-" + request.version;
  auto folder = UpdateFolder::create(stem + "-updater-");
  if (!folder) return fail(folder.error());

  fs::path installer;
  if (form == PackageForm::Zip) {
    if (Status unpacked = unpack_zip(package, folder->path()); !unpacked) return unpacked;
    const auto chosen = choose_archive_installer(top_level_names(folder->path()));
    if (!chosen) return fail("the update archive holds no \"exe\" or \"msi\" installer at its top level");
    if (!installable_here(chosen->form)) return fail(not_installable(chosen->form));
    installer = folder->path() / chosen->name;
  } else {
    installer = folder->path() / (stem + "-installer" + std::string(installer_extension(form)));
    if (Status written = write_file(installer, package, true); !written) return written;
  }

  if (request.before_start) request.before_start();
  const auto arguments = native_installer_arguments(request.mode, request.passed_back, request.installer_args);
  if (Status started = platform::start_detached(installer, arguments); !started) {
    return fail("failed to start the installer: " + started.error());
  }
  folder->keep();
  return {};
}

}  // namespace tesmar::updater
