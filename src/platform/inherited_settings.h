#pragma once
// What a program that acts for someone else takes back from whoever started it. pkexec passes its
// caller's file mode mask, resource limits, scheduling and working folder on to the program it
// runs as root (it clears only the environment); any of them could widen what the program makes
// or end it halfway.

#include "util/result.h"

namespace tesmar::platform {

// Sets, for this process: file mode mask 077; no limit of file size or CPU time, and no core
// dumps, as root's own processes have them; normal scheduling at nice 0; "/" as working folder.
// Call it first, before another thread runs. Fails when a limit cannot be lifted (that takes the
// right to raise limits, which a container may withhold from root).
Status reset_inherited_settings();

}  // namespace tesmar::platform
