#pragma once
// Who may use a folder by its owner, mode and POSIX access ACL: the rules behind
// others_may_write_in, apart from the system calls that gather what they look at.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tesmar::platform {

// The tags of ACL entries, as the kernel stores them in "system.posix_acl_access".
enum AclTag : std::uint16_t {
  kAclUserObj = 0x01,
  kAclUser = 0x02,
  kAclGroupObj = 0x04,
  kAclGroup = 0x08,
  kAclMask = 0x10,
  kAclOther = 0x20,
};

// Permission bits of one class of users, as in a mode's last three bits.
inline constexpr std::uint32_t kMayRead = 4;
inline constexpr std::uint32_t kMayWrite = 2;
inline constexpr std::uint32_t kMayEnter = 1;

struct AclEntry {
  std::uint16_t tag = 0;
  std::uint16_t permissions = 0;
  std::uint32_t id = 0;  // the user or group of kAclUser and kAclGroup entries
  bool operator==(const AclEntry&) const = default;
};

// The entries of an access ACL as the extended attribute holds it: the version 2, then 8 bytes an
// entry (tag, permissions, id), little-endian. Nothing when the bytes are no such ACL.
std::optional<std::vector<AclEntry>> parse_access_acl(std::string_view bytes);

// What a folder tells about who may use it.
struct FolderAccess {
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;     // the permission bits
  std::vector<AclEntry> acl;  // its access ACL; empty when the mode says it all
  bool acl_unknown = false;   // it has an ACL that could not be read or understood
};

// Whether nobody but the user and root are in the group; false when its members cannot be told.
using GroupOfUserAlone = std::function<bool(std::uint32_t group)>;

// The system's answer: the members the group lists, and the users whose own group it is among those
// the system can list, are `user` and root at most. false for a group the system does not know.
bool group_of_user_alone(std::uint32_t group, std::uint32_t user);

// Whether the folder lets nobody but `user` and root have all of the permissions `needed` (a
// combination of kMayRead, kMayWrite and kMayEnter): it is theirs, and neither others, nor a group
// with other members, nor an ACL entry for another user or such a group has them.
bool keeps_others_out(const FolderAccess& folder, std::uint32_t user, std::uint32_t needed,
                      const GroupOfUserAlone& group_of_user_alone);

}  // namespace tesmar::platform
