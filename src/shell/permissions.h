#pragma once
// The shell's permission catalogue and the check made before any shell command runs.

#include <string>
#include <string_view>
#include <vector>

#include "shell/context.h"
#include "util/result.h"

namespace tesmar::shell {

// The commands of one facility's default permission set, e.g. "core:window:default".
struct PermissionSetEntry {
  std::string_view name;
  std::string_view facility;
  std::vector<std::string_view> commands;
};

const std::vector<PermissionSetEntry>& permission_catalogue();

// Resolves the named sets of a capability into full command names; an unknown name is an error.
Result<ResolvedPermissions> resolve_capability(const Capability& capability);

// '*' matches any run of characters; everything else must match byte for byte.
bool label_matches(std::string_view pattern, std::string_view label);

// A shell command ("plugin:...") passes when it is allowed and the window's label matches;
// any other name is the program's own and is not looked up.
Status check_command_permission(const ResolvedPermissions& permissions, std::string_view command,
                                std::string_view window_label);

}  // namespace tesmar::shell
