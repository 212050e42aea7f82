#pragma once
// Watching the desktop's clipboard from a thread of its own, with a display connection of its
// own: change notices and the clipboard's text.

#include <memory>
#include <optional>
#include <string>

#include "util/result.h"

namespace tesmar::platform {

class ClipboardWatch {
 public:
  virtual ~ClipboardWatch() = default;
  // Blocks until the clipboard gets new contents; false when the connection is gone.
  virtual bool wait_for_change() = 0;
  // The clipboard's text as UTF-8, cut at its first NUL, invalid sequences replaced by U+FFFD;
  // nothing when it holds no text, its owner does not answer in time or the text is larger
  // than `kMaxClipboardTextBytes`.
  virtual std::optional<std::string> read_text() = 0;
};

inline constexpr std::size_t kMaxClipboardTextBytes = std::size_t{64} * 1024 * 1024;

// Connects to the desktop. The error says why the clipboard cannot be watched.
Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch();

}  // namespace tesmar::platform
