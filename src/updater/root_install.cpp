#include "updater/root_install.h"

#include <algorithm>
#include <cerrno>

#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "updater/deb_package.h"
#include "updater/minisign.h"
#include "updater/package_size.h"
#include "updater/update_folder.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "update-";
// Only root writes there; others may pass through to the copy once it is checked, as apt's
// download step does, but not list what is there.
constexpr std::uint32_t kFolderBaseMode = 0711;
// apt-get only takes a file for a package when its name ends in ".deb".
constexpr const char* kCopyName = "update.deb";
// A root login's.
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::uint32_t kRootShellMask = 022;

// The file the caller's descriptor is open on, if it may be a package: a regular file (no pipe,
// socket or device, which could hold the service or give something else each time), not empty
// and not larger than a package may be.
Result<std::uint64_t> package_size(const platform::ReadOnlyFile& package) {
  auto size = package.regular_file_size();
  if (!size) return fail("cannot look at the downloaded package: " + platform::os_error_text(size.error()));
  if (!*size) return fail("the downloaded package is not a regular file");
  // Some files of the kernel's say so and yet give something when read.
  if (**size == 0) return fail("the downloaded package is empty");
  if (**size > kMaxPackageBytes) {
    return fail("the downloaded package is larger than the " + size_text(kMaxPackageBytes) + " allowed");
  }
  return **size;
}

// The bytes the file had when it was handed over, read from its start whatever the descriptor's
// position, into `folder`. No more than that: a file that grows meanwhile adds nothing.
Result<fs::path> copy_package(platform::ReadOnlyFile& package, std::uint64_t size, platform::HeldFolder& folder) {
  const fs::path copy = folder.path() / kCopyName;
  const std::string copy_shown = platform::path_to_text(copy);
  const auto cannot_write = [&](const std::error_code& error) {
    return "cannot write " + copy_shown + ": " + platform::os_error_text(error.value());
  };
  auto out = folder.create_file(kCopyName);
  if (!out) return fail(cannot_write(out.error()));
  std::vector<std::byte> buffer(std::size_t{1} << 16);
  for (std::uint64_t done = 0; done < size;) {
    auto got = package.read_at(done, std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), size - done)));
    if (!got && got.error() == EINTR) continue;
    if (!got) return fail("cannot read the downloaded package: " + platform::os_error_text(got.error()));
    if (*got == 0) break;
    done += *got;
    if (const std::error_code error = out->write(std::span(buffer).first(*got))) return fail(cannot_write(error));
  }
  if (const std::error_code error = out->close()) return fail(cannot_write(error));
  return copy;
}

Status install_with_package_tool(const RootInstallSettings& settings, const fs::path& package) {
  const auto command = package_install_command(settings.package_tool, package);
  platform::ProcessCommand install;
  install.program = settings.package_tool;
  install.args.assign(command.begin() + 1, command.end());
  // What the package tool and the maintainer scripts it runs get is a root shell's, not this
  // program's mask, nor anything of the caller's environment or folder.
  install.clean_env = true;
  install.extra_env = {{"PATH", kRootPath}, {"DEBIAN_FRONTEND", "noninteractive"}};
  install.extra_env.insert(install.extra_env.end(), settings.package_tool_env.begin(), settings.package_tool_env.end());
  install.file_mode_mask = kRootShellMask;
  const auto root_folder = platform::OpenFolder::open("/");
  if (!root_folder) return fail("cannot open /: " + platform::os_error_text(root_folder.error().value()));
  install.working_folder = root_folder->descriptor();
  // Not left running, holding the copy's path, when the service is ended meanwhile.
  install.ends_with_starter = true;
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

Status install_update_as_root(platform::UpdateRequest& request, const RootInstallSettings& settings) {
  if (Status unshared = platform::make_unshared_folder(settings.folder_base, kFolderBaseMode); !unshared) {
    return unshared;
  }
  // Requests whose service was ended on the way left their folders; one at work holds its own.
  platform::remove_unheld_folders(settings.folder_base, kFolderPrefix);
  auto size = package_size(request.package);
  if (!size) return fail(size.error());
  auto folder = create_held_folder(settings.folder_base, kFolderPrefix);
  if (!folder) return fail(folder.error());
  auto copy = copy_package(request.package, *size, *folder);
  if (!copy) return fail(copy.error());
  if (settings.after_copy) settings.after_copy(*copy);
  if (Status verified = verify_minisign_file(settings.public_key, request.signature, *copy); !verified) {
    return verified;
  }
  if (Status ours = check_update_package(*copy, request.version, settings.package_query); !ours) return ours;
  // apt's unprivileged download step reads the package too.
  if (const std::error_code error = folder->let_everyone_read(kCopyName)) {
    return fail("cannot let the package tool read " + platform::path_to_text(*copy) + ": " +
                platform::os_error_text(error.value()));
  }
  return install_with_package_tool(settings, *copy);
}

int update_service_main(const RootInstallSettings& settings, std::chrono::milliseconds idle_time) {
  return platform::serve_update_requests({kInstallUpdateAction, idle_time}, [&](platform::UpdateRequest& request) {
    return install_update_as_root(request, settings);
  });
}

}  // namespace tesmar::updater
