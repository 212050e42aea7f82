#pragma once
// Watching the clipboard: a thread of its own reads every new clipboard text, recognises a
// supported link in it, drops repeats and bursts, and hands the link to the UI thread, where
// the prompt window offers it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "clipboard/marked_value.h"
#include "shell/shell.h"

namespace tesmar::clipboard {

// Whether copied links are offered; on at every start. Written on the UI thread only (tray,
// commands); read on the listener thread too.
extern std::atomic<bool> clipboard_enabled_flag;

using MonotonicTime = std::chrono::steady_clock::time_point;

// A link that passes every other test within this time after the previous one is dropped.
inline constexpr std::chrono::milliseconds PROMPT_MIN_INTERVAL{400};

// What the watcher remembers across clipboard changes.
struct ClipboardMemory {
  MarkedValue<std::string> last_text;                     // the last clipboard text seen
  MarkedValue<std::optional<MonotonicTime>> last_prompt;  // when the last link went on
};

// The process-wide memory (`last_clipboard_text` and `last_prompt_time`), created on first use.
ClipboardMemory& clipboard_memory();

// Remembers the text found on the clipboard at start, so that it is never offered.
void prime_clipboard_memory(ClipboardMemory& memory, const std::string& text);

// Decides on one clipboard text: its first supported link when that may be offered, or nothing.
// With watching on, a new non-empty text is remembered whether or not it holds a link.
std::optional<std::string> admit_clipboard_text(ClipboardMemory& memory, const std::string& text, bool enabled,
                                                MonotonicTime now);

// Handles one clipboard text on the listener thread: a link that is admitted goes to the UI
// thread, which shows the prompt.
void on_clipboard_text(const shell::AppHandle& app, const std::string& text);

// Starts the detached thread "tesmar-clipboard" that watches the clipboard for the rest of the
// run. A desktop whose clipboard cannot be watched is reported once on standard error; the
// process stops only when the thread cannot be created.
void start_clipboard_listener(const shell::AppHandle& app);

}  // namespace tesmar::clipboard
