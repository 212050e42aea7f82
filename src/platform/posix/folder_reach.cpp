/*
 * Decides whether anyone besides the current user and root could write in a folder, by walking
 * from it up to "/" through descriptors and applying keeps_others_out to each folder's owner,
 * group, mode and access ACL. The ACL is read raw from the "system.posix_acl_access" extended
 * attribute and parsed here, and a group counts as the user's alone by the group database and the
 * password list. The first folder that keeps others out settles the answer as false, because
 * nobody else gets past it. When none does, or a folder cannot be looked at, the answer is true.
 */
#include "platform/folder_reach.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/posix/descriptor.h"
#include "platform/posix/folder_access.h"

namespace tesmar::platform {
namespace {

constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;
// Deeper than any real path; a loop of folders would not end otherwise.
constexpr int kMostFoldersOnTheWay = 4096;

// Reads `size` bytes from `at` as an unsigned little-endian number, starting from the highest
// byte: bytes 02 00 00 00 with size 4 give 2.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Root counts as the user everywhere: as owner, as an ACL user entry and as a group member.
bool is_user_or_root(std::uint32_t id, std::uint32_t user) { return id == user || id == 0; }

// The folder's access ACL through its descriptor, which may be one that only names it (O_PATH).
void read_access_acl(int folder, FolderAccess& access) {
  // The /proc/self/fd link lets getxattr reach the folder by path from any kind of descriptor,
  // O_PATH included.
  const std::string path = "/proc/self/fd/" + std::to_string(folder);
  std::string bytes(256, '\0');
  for (;;) {
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", bytes.data(), bytes.size());
    if (size >= 0) {
      bytes.resize(static_cast<std::size_t>(size));
      break;
    }
    // No ACL, or a file system without ACLs: the mode says it all.
    if (errno == ENODATA || errno == ENOTSUP) return;
    // ERANGE means the buffer was too small, so it grows fourfold from 256 bytes (256, 1024, 4096,
    // ...) until a buffer over 1 MiB has failed; that, or any other error, leaves the ACL unknown.
    if (errno != ERANGE || bytes.size() > (std::size_t{1} << 20)) {
      access.acl_unknown = true;
      return;
    }
    bytes.resize(bytes.size() * 4);
  }
  // Bytes that are not a well-formed ACL also make it unknown, which keeps_others_out treats as
  // letting others in.
  auto entries = parse_access_acl(bytes);
  if (!entries) {
    access.acl_unknown = true;
    return;
  }
  access.acl = std::move(*entries);
}

}  // namespace

// First every name the group lists must resolve to the user or root, so an unknown name fails.
// Then the whole password list is searched for an account of another user whose own group this is.
// A lookup that does not fit the 16 KiB buffers fails with an error and so gives false.
bool group_of_user_alone(std::uint32_t group, std::uint32_t user) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  std::vector<char> user_buffer(16384);
  for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member) {
    struct passwd account {};
    struct passwd* named = nullptr;
    if (::getpwnam_r(*member, &account, user_buffer.data(), user_buffer.size(), &named) != 0 || named == nullptr ||
        !is_user_or_root(named->pw_uid, user)) {
      return false;
    }
  }
  bool alone = true;
  ::setpwent();
  struct passwd account {};
  struct passwd* next = nullptr;
  int listed = 0;
  // The loop stops at the end of the list (ENOENT), at an error or at the first other user found,
  // and setpwent/endpwent bracket the walk through the shared list.
  while ((listed = ::getpwent_r(&account, user_buffer.data(), user_buffer.size(), &next)) == 0 && next != nullptr) {
    if (next->pw_gid == group && !is_user_or_root(next->pw_uid, user)) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  // A list that broke off early tells nothing of the rest.
  return alone && (listed == 0 || listed == ENOENT);
}

std::optional<std::vector<AclEntry>> parse_access_acl(std::string_view bytes) {
  // The size must be the 4-byte header plus a whole number of 8-byte entries, at least one: 28
  // bytes give 3 entries, while 30 or 4 bytes are refused.
  if (bytes.size() < kAclHeaderSize + kAclEntrySize || (bytes.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
      little_endian(bytes, 0, 4) != kAclVersion) {
    return std::nullopt;
  }
  std::vector<AclEntry> entries;
  for (std::size_t at = kAclHeaderSize; at < bytes.size(); at += kAclEntrySize) {
    // Within each entry the tag is at offset 0, the permissions at 2 and the id at 4.
    entries.push_back({static_cast<std::uint16_t>(little_endian(bytes, at, 2)),
                       static_cast<std::uint16_t>(little_endian(bytes, at + 2, 2)), little_endian(bytes, at + 4, 4)});
  }
  return entries;
}

// The owner must be the user or root. Each class of users is then checked for holding every bit in
// `needed`, and holding only some of them does not count.
bool keeps_others_out(const FolderAccess& folder, std::uint32_t user, std::uint32_t needed,
                      const GroupOfUserAlone& group_of_user_alone) {
  if (folder.acl_unknown || !is_user_or_root(folder.owner, user)) return false;
  // With `needed` write and enter (3), permissions 7 or 3 grant; 2 (write only) or 5 (read and
  // enter) do not.
  const auto grants = [&](std::uint32_t permissions) { return (permissions & needed) == needed; };
  // The last three mode bits are the others' class, and they are checked whether or not there is
  // an ACL.
  if (grants(folder.mode & 7)) return false;
  // Without an ACL only the group's mode bits remain, and they may grant only when the group holds
  // nobody else.
  if (folder.acl.empty()) return !grants((folder.mode >> 3) & 7) || group_of_user_alone(folder.group);
  // The mask limits every entry but the owner's and the others'.
  std::uint32_t mask = 7;
  for (const AclEntry& entry : folder.acl) {
    if (entry.tag == kAclMask) mask = entry.permissions;
  }
  for (const AclEntry& entry : folder.acl) {
    switch (entry.tag) {
      case kAclUserObj:
      case kAclMask:
        break;
      case kAclUser:
        if (grants(entry.permissions & mask) && !is_user_or_root(entry.id, user)) return false;
        break;
      case kAclGroupObj:
        if (grants(entry.permissions & mask) && !group_of_user_alone(folder.group)) return false;
        break;
      case kAclGroup:
        if (grants(entry.permissions & mask) && !group_of_user_alone(entry.id)) return false;
        break;
      case kAclOther:
        // The others' entry is taken unmasked.
        if (grants(entry.permissions)) return false;
        break;
      default:
        return false;  // an entry of a kind these rules do not know
    }
  }
  return true;
}

// The starting folder must keep others from writing and entering; each folder above it only needs
// to keep them from entering, because then nobody else reaches the folders below.
bool others_may_write_in(const OpenFolder& folder) {
  const std::uint32_t user = ::geteuid();
  const auto alone = [user](std::uint32_t group) { return group_of_user_alone(group, user); };
  // Folders on the way are only looked at, never read: one the user may pass but not list counts too.
  Descriptor current(::openat(folder.descriptor(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::uint32_t needed = kMayWrite | kMayEnter;
  // If the first open fails the loop never runs and the answer is true; a walk longer than the
  // step limit also ends true.
  for (int step = 0; current && step < kMostFoldersOnTheWay; ++step) {
    struct stat info {};
    // A folder that cannot be looked at counts as open to others.
    if (::fstat(current.get(), &info) != 0) return true;
    FolderAccess access;
    access.owner = info.st_uid;
    access.group = info.st_gid;
    access.mode = info.st_mode & 0777;
    read_access_acl(current.get(), access);
    if (keeps_others_out(access, user, needed, alone)) return false;
    needed = kMayEnter;
    // ".." is opened relative to the current descriptor, not by a path, and again with O_PATH
    // only.
    Descriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat above {};
    if (!parent || ::fstat(parent.get(), &above) != 0) return true;
    if (above.st_dev == info.st_dev && above.st_ino == info.st_ino) return true;  // "/", and nothing kept them out
    current = std::move(parent);
  }
  return true;
}

}  // namespace tesmar::platform
