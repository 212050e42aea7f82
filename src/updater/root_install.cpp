#include "updater/root_install.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "updater/deb_package.h"
#include "updater/minisign.h"
#include "updater/package_size.h"
#include "updater/update_folder.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

// apt-get only takes a file for a package when its name ends in ".deb".
constexpr const char* kCopyName = "update.deb";

// Only root writes the folder; everyone may enter it, so that apt's unprivileged download step can
// read the copy once it is known to be ours.
constexpr fs::perms kCopyFolderPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec;

std::string too_large(const fs::path& package) {
  return "the downloaded package " + platform::path_to_text(package) + " is larger than the " +
         size_text(kMaxPackageBytes) + " allowed";
}

// The downloaded file's bytes, read through one descriptor of the file itself, into `copy`.
Result<fs::path> copy_package(const fs::path& package, const fs::path& folder) {
  const std::string shown = platform::path_to_text(package);
  auto opened = platform::ReadOnlyFile::open_without_following(package);
  if (!opened) {
    return fail("cannot open the downloaded package " + shown + ": " + platform::os_error_text(opened.error()));
  }
  if (opened->found == platform::FoundFile::Link) {
    return fail("the downloaded package " + shown + " is a link, not the file itself");
  }
  if (opened->found != platform::FoundFile::Regular) {
    return fail("the downloaded package " + shown + " is not a regular file");
  }
  if (opened->size > kMaxPackageBytes) return fail(too_large(package));

  const fs::path copy = folder / kCopyName;
  const std::string copy_shown = platform::path_to_text(copy);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(copy.c_str(), "wbx"), std::fclose);
  if (!out) return fail("cannot write " + copy_shown + ": " + platform::os_error_text(errno));
  // Root may read what the caller may not: nobody else reads the copy before its signature holds.
  std::error_code error;
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, error);
  if (error) return fail("cannot write " + copy_shown + ": " + error.message());
  std::vector<std::byte> buffer(std::size_t{1} << 16);
  std::uint64_t copied = 0;
  for (;;) {
    auto got = opened->file->read(buffer);
    if (!got && got.error() == EINTR) continue;
    if (!got) return fail("cannot read the downloaded package " + shown + ": " + platform::os_error_text(got.error()));
    if (*got == 0) break;
    // It may have grown since it was looked at.
    copied += *got;
    if (copied > kMaxPackageBytes) return fail(too_large(package));
    if (std::fwrite(buffer.data(), 1, *got, out.get()) != *got) {
      return fail("cannot write " + copy_shown + ": " + platform::os_error_text(errno));
    }
  }
  if (std::fclose(out.release()) != 0)
    return fail("cannot write " + copy_shown + ": " + platform::os_error_text(errno));
  return copy;
}

Status install_with_package_tool(const fs::path& package_tool, const fs::path& package) {
  const auto command = package_install_command(package_tool, package);
  platform::ProcessCommand install;
  install.program = package_tool;
  install.args.assign(command.begin() + 1, command.end());
  install.extra_env = {{"DEBIAN_FRONTEND", "noninteractive"}};
  auto installed = platform::run_process_output(std::move(install));
  if (!installed) return fail("cannot start the package tool: " + installed.error());
  if (installed->exit_code != 0) return fail(tool_failure("the package tool (" + command.front() + ")", *installed));
  return {};
}

}  // namespace

std::vector<std::string> package_install_command(const fs::path& package_tool, const fs::path& package) {
  // Another package tool at work (an automatic upgrade) holds the lock for a while: wait for it.
  return {platform::path_to_text(package_tool), "install", "--yes", "-o", "DPkg::Lock::Timeout=120",
          platform::path_to_text(package)};
}

Status install_update_as_root(const RootInstallRequest& request, const RootInstallSettings& settings) {
  auto folder = UpdateFolder::create_in(settings.folder_base, "tesmar-update-", kCopyFolderPermissions);
  if (!folder) return fail(folder.error());
  auto copy = copy_package(request.package, folder->path());
  if (!copy) return fail(copy.error());
  if (Status verified = verify_minisign_file(settings.public_key, request.signature, *copy); !verified) {
    return verified;
  }
  if (Status ours = check_update_package(*copy, request.version, settings.package_query); !ours) return ours;
  // apt's unprivileged download step reads the package too.
  std::error_code error;
  fs::permissions(*copy, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add, error);
  if (error) return fail("cannot let the package tool read " + platform::path_to_text(*copy) + ": " + error.message());
  return install_with_package_tool(settings.package_tool, *copy);
}

int install_update_main(int argc, const char* const* argv, const RootInstallSettings& settings) {
  if (argc != 4) {
    std::fputs("usage: tesmar-install-update PACKAGE SIGNATURE VERSION\n", stderr);
    return 2;
  }
  const Status installed =
      install_update_as_root(RootInstallRequest{platform::path_from_text(argv[1]), argv[2], argv[3]}, settings);
  if (installed) return 0;
  // One line: the application shows the last one.
  std::string line = installed.error();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace tesmar::updater
