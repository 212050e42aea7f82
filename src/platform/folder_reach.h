#pragma once
// Whether other local users can reach a folder and write in it. Where they can, whatever a program
// writes there by name follows the links they put at that name, so a helper must not write there.

#include "platform/file_system.h"

namespace tesmar::platform {

// Whether another local user may put something in `folder`, a folder of this user's: its
// permissions let someone else enter it and write in it, and no folder on the way from it up to
// "/" keeps them out. A folder keeps them out when it is this user's or root's and nobody else may
// enter it, by its mode and its access ACL (as /media/<user> is: 0750, root's, with an ACL entry
// for the user). Only root and the user count as nobody else; a group counts as others unless the
// user is its only member. What cannot be told (a folder of another user's, a group whose members
// are unknown, an ACL that cannot be read or understood, a folder that cannot be looked at) counts
// as letting them in.
bool others_may_write_in(const OpenFolder& folder);

}  // namespace tesmar::platform
