#include "updater/root_install.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/file_system.h"
#include "platform/held_folder.h"
#include "platform/inherited_settings.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/read_file.h"
#include "platform/users.h"
#include "updater/deb_package.h"
#include "updater/minisign.h"
#include "updater/package_size.h"
#include "updater/update_folder.h"

namespace tesmar::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "tesmar-update-";
// apt-get only takes a file for a package when its name ends in ".deb".
constexpr const char* kCopyName = "update.deb";
// A root login's.
constexpr const char* kRootPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr std::uint32_t kRootShellMask = 022;

// The file as the user who asked for the update may open it, with that user's rights: root's
// would reach what the user cannot, and the errors would tell the user about it.
Result<platform::FileWithoutLinks> open_as_caller(const fs::path& package, std::uint32_t caller) {
  const std::string shown = platform::path_to_text(package);
  // Looked up from root's working folder, it would name root's files.
  if (!package.is_absolute()) return fail("the downloaded package's path " + shown + " is not absolute");
  const auto cannot_open = [&](const std::string& why) {
    return "cannot open the downloaded package " + shown + ": " + why;
  };
  std::optional<platform::UserIdentity> identity;
  if (caller != platform::current_user()) {
    auto found = platform::user_identity(caller);
    if (!found) return fail(cannot_open(found.error()));
    identity = std::move(*found);
  }
  auto opened = identity ? platform::ReadOnlyFile::open_without_following_as(package, *identity)
                         : platform::ReadOnlyFile::open_without_following(package);
  if (!opened) return fail(cannot_open(platform::os_error_text(opened.error())));
  if (opened->found == platform::FoundFile::Link) {
    return fail("the downloaded package " + shown + " is a link, not the file itself");
  }
  if (opened->found != platform::FoundFile::Regular) {
    return fail("the downloaded package " + shown + " is not a regular file");
  }
  if (opened->owner != caller) {
    return fail("the downloaded package " + shown + " is not a file of the user who asked for the update");
  }
  // Some files of the kernel's say so and yet give something when read.
  if (opened->size == 0) return fail("the downloaded package " + shown + " is empty");
  if (opened->size > kMaxPackageBytes) {
    return fail("the downloaded package " + shown + " is larger than the " + size_text(kMaxPackageBytes) + " allowed");
  }
  return std::move(*opened);
}

// The bytes the file had when it was opened, read through its descriptor, into `folder`. No more
// than that: a file that grows meanwhile, or one of the kernel's that never ends, adds nothing.
Result<fs::path> copy_package(platform::FileWithoutLinks& package, const fs::path& shown_package,
                              platform::HeldFolder& folder) {
  const fs::path copy = folder.path() / kCopyName;
  const std::string copy_shown = platform::path_to_text(copy);
  const auto cannot_write = [&](const std::error_code& error) {
    return "cannot write " + copy_shown + ": " + platform::os_error_text(error.value());
  };
  auto out = folder.create_file(kCopyName);
  if (!out) return fail(cannot_write(out.error()));
  std::vector<std::byte> buffer(std::size_t{1} << 16);
  for (std::uint64_t left = package.size; left > 0;) {
    auto got = package.file->read(std::span(buffer).first(std::min<std::uint64_t>(buffer.size(), left)));
    if (!got && got.error() == EINTR) continue;
    if (!got) {
      return fail("cannot read the downloaded package " + platform::path_to_text(shown_package) + ": " +
                  platform::os_error_text(got.error()));
    }
    if (*got == 0) break;
    left -= *got;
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
  auto installed = platform::run_process_output(std::move(install));
  if (!installed) return fail("cannot start the package tool: " + installed.error());
  if (installed->exit_code != 0) return fail(tool_failure("the package tool (" + command.front() + ")", *installed));
  return {};
}

// pkexec names the user it ran this program for in PKEXEC_UID.
Result<std::optional<std::uint32_t>> calling_user() {
  const auto text = platform::env_var("PKEXEC_UID");
  if (!text) return std::optional<std::uint32_t>();
  std::uint32_t user = 0;
  const char* end = text->data() + text->size();
  const auto [stop, error] = std::from_chars(text->data(), end, user);
  if (text->empty() || error != std::errc() || stop != end) {
    return fail("cannot tell who asked for the update: PKEXEC_UID is \"" + *text + "\"");
  }
  return std::optional(user);
}

int exit_code(const Status& done) {
  if (done) return 0;
  // One line: the application shows the last one.
  std::string line = done.error();
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  return 1;
}

}  // namespace

std::vector<std::string> package_install_command(const fs::path& package_tool, const fs::path& package) {
  // Another package tool at work (an automatic upgrade) holds the lock for a while: wait for it.
  return {platform::path_to_text(package_tool), "install", "--yes", "-o", "DPkg::Lock::Timeout=120",
          platform::path_to_text(package)};
}

Status install_update_as_root(const RootInstallRequest& request, const RootInstallSettings& settings) {
  // Runs that were ended on the way left their folders; one that still works holds its own.
  platform::remove_unheld_folders(settings.folder_base, kFolderPrefix);
  auto package = open_as_caller(request.package, request.caller.value_or(platform::current_user()));
  if (!package) return fail(package.error());
  auto folder = create_held_folder(settings.folder_base, kFolderPrefix);
  if (!folder) return fail(folder.error());
  auto copy = copy_package(*package, request.package, *folder);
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

int install_update_main(int argc, const char* const* argv, const RootInstallSettings& settings) {
  if (Status reset = platform::reset_inherited_settings(); !reset) return exit_code(reset);
  if (argc != 4) {
    std::fputs("usage: tesmar-install-update PACKAGE SIGNATURE VERSION\n", stderr);
    return 2;
  }
  auto caller = calling_user();
  if (!caller) return exit_code(fail(caller.error()));
  return exit_code(install_update_as_root({platform::path_from_text(argv[1]), argv[2], argv[3], *caller}, settings));
}

}  // namespace tesmar::updater
