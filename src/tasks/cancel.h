#pragma once

#include <string>

#include "util/result.h"

namespace tesmar::tasks {

// Flags the task as cancelled and ends its child; its waiter then reports "cancelled".
Status cancel_running_task(const std::string& id);

}  // namespace tesmar::tasks
