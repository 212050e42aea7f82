#pragma once
// A folder's POSIX access ACL written as the kernel keeps it in "system.posix_acl_access" (what
// setfacl writes), for tests of folders that only some users may enter.

#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/folder_access.h"

namespace tesmar::testing {

// The attribute's bytes: the version, then each entry, little-endian.
inline std::string access_acl_bytes(const std::vector<platform::AclEntry>& entries, std::uint32_t version = 2) {
  std::string bytes;
  const auto put = [&](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  };
  put(version, 4);
  for (const platform::AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// A full ACL: the owner's, the named users' and groups', the owning group's, the mask and others'.
inline std::vector<platform::AclEntry> access_acl(const std::vector<platform::AclEntry>& named, std::uint16_t owner,
                                                  std::uint16_t group, std::uint16_t mask, std::uint16_t other) {
  std::vector<platform::AclEntry> entries = {{platform::kAclUserObj, owner, 0}};
  for (const auto& entry : named) {
    if (entry.tag == platform::kAclUser) entries.push_back(entry);
  }
  entries.push_back({platform::kAclGroupObj, group, 0});
  for (const auto& entry : named) {
    if (entry.tag == platform::kAclGroup) entries.push_back(entry);
  }
  entries.push_back({platform::kAclMask, mask, 0});
  entries.push_back({platform::kAclOther, other, 0});
  return entries;
}

// Gives the folder the ACL; std::errc::not_supported where its file system keeps none.
inline std::error_code set_access_acl(const std::filesystem::path& folder,
                                      const std::vector<platform::AclEntry>& entries) {
  const std::string bytes = access_acl_bytes(entries);
  if (::setxattr(folder.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(), 0) != 0) {
    return {errno, std::system_category()};
  }
  return {};
}

}  // namespace tesmar::testing
