#include "updater/update_commands.h"

namespace tesmar::updater {

Result<UpdateStatus> check_for_update_command(const shell::AppHandle&, const std::optional<std::string>&) {
  return fail("检查更新的功能尚未提供");
}

Status install_update_command(const shell::AppHandle&) { return fail("安装更新的功能尚未提供"); }

std::string serialize_update_status(const UpdateStatus&) { return "null"; }

}  // namespace tesmar::updater
