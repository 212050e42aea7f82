/*
 * Answers path questions for POSIX systems: where the running executable lives, how paths turn
 * into text and back, how environment variables are read, and where the per-user data and cache
 * folders are. The folder functions follow the XDG rules: they use the XDG variable when it holds
 * an absolute path, otherwise a folder under HOME, and they fail when neither variable is usable.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "util/text.h"

namespace tesmar::platform {

Result<std::filesystem::path> current_exe_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither adds a NUL nor reports truncation, so a result that fills the whole buffer
    // may be cut short.
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return fail(os_error_text(errno));
    // Only a length strictly below the buffer size is certainly complete. Otherwise the buffer
    // doubles (4096, 8192, …) and the link is read again.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The native bytes go through text::utf8_lossy, so any path yields text, but that text may not
// convert back to the same bytes.
std::string path_to_text(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

std::filesystem::path path_from_text(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> local_data_base_dir() {
  // A relative or empty XDG_DATA_HOME is ignored and HOME is used instead.
  if (auto xdg = env_var("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  // An empty HOME counts as unset.
  if (auto home = env_var("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share";
  }
  return fail("neither XDG_DATA_HOME nor HOME is set");
}

Result<std::filesystem::path> local_cache_base_dir() {
  // The same rules apply as for the data folder, with ".cache" as the fallback under HOME.
  if (auto xdg = env_var("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
    return std::filesystem::path(*xdg);
  }
  if (auto home = env_var("HOME"); home && !home->empty()) return std::filesystem::path(*home) / ".cache";
  return fail("neither XDG_CACHE_HOME nor HOME is set");
}

std::string_view user_profile_variable() { return "HOME"; }

char native_separator() { return '/'; }

}  // namespace tesmar::platform
