/*
 * Reports every cancel request as failed, naming the requested id.
 */
#include "tasks/cancel.h"

namespace tesmar::tasks {

Status cancel_running_task(const std::string& id) { return fail("no running task with id " + id); }

}  // namespace tesmar::tasks
