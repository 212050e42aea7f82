#include "downloader/ytdlp_launch.h"

namespace tesmar::downloader {

platform::ProcessCommand ytdlp_command(const std::filesystem::path& helper, const std::vector<std::string>& args) {
  platform::ProcessCommand command;
  command.program = TESMAR_YTDLP_INTERPRETER;
  // Isolated mode ignores PYTHONUTF8, so UTF-8 mode is asked for here. The helper's path goes as
  // its bytes, so that it opens whatever its folder is called.
  command.args = {"-I", "-X", "utf8", helper.string(), "--no-plugin-dirs"};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

}  // namespace tesmar::downloader
