/*
 * Runs the clipboard listener on its own detached thread: it first primes the memory with the text
 * already on the clipboard, then, for each change, reads the text and runs it through
 * admit_clipboard_text. An admitted link is posted to the UI thread for the prompt. The memory is
 * one static shared by every caller, with a separate lock per field.
 */
#include "clipboard/clipboard_watcher.h"

#include <cstdio>
#include <cstdlib>

#include "clipboard/link_recognition.h"
#include "clipboard/prompt_window.h"
#include "platform/clipboard_watch.h"
#include "platform/thread.h"

namespace tesmar::clipboard {

std::atomic<bool> clipboard_enabled_flag{true};

namespace {

// When the watch cannot be opened the thread ends after one message, and no link is offered for
// the rest of the run; otherwise it runs until wait_for_change returns false.
void clipboard_listener_thread(const shell::AppHandle& app) {
  auto watch = platform::open_clipboard_watch();
  if (!watch) {
    std::fprintf(stderr, "[clipboard] copied links are not offered in this run: %s\n", watch.error().c_str());
    return;
  }
  // Priming before the first wait makes the starting text count as already seen, so a change event
  // carrying that same text is dropped as a repeat.
  if (auto text = (*watch)->read_text()) prime_clipboard_memory(clipboard_memory(), *text);
  while ((*watch)->wait_for_change()) {
    if (auto text = (*watch)->read_text()) on_clipboard_text(app, *text);
  }
}

}  // namespace

ClipboardMemory& clipboard_memory() {
  static ClipboardMemory memory;
  return memory;
}

void prime_clipboard_memory(ClipboardMemory& memory, const std::string& text) {
  (void)memory.last_text.with([&](std::string& last) {
    last = text;
    return true;
  });
}

std::optional<std::string> admit_clipboard_text(ClipboardMemory& memory, const std::string& text, bool enabled,
                                                MonotonicTime now) {
  if (!enabled) return std::nullopt;
  // The text is remembered before link recognition, so a repeated text without a link is also
  // dropped here; an empty text never replaces the last one.
  const auto is_new = memory.last_text.with([&](std::string& last) {
    if (text.empty() || text == last) return false;
    last = text;
    return true;
  });
  // A marked last_text yields nothing, and value_or(false) then drops every later text.
  if (!is_new.value_or(false)) return std::nullopt;
  auto link = extract_supported_url(text);
  if (!link || !is_offerable_link(*link)) return std::nullopt;
  // A marked time skips the interval test: the link goes on.
  const auto in_time = memory.last_prompt.with([&](std::optional<MonotonicTime>& last) {
    // A dropped link leaves the time unchanged: links at 0, 300 and 450 ms pass, fail (300 < 400)
    // and pass (450 >= 400).
    if (last && now - *last < PROMPT_MIN_INTERVAL) return false;
    last = now;
    return true;
  });
  if (!in_time.value_or(true)) return std::nullopt;
  return link;
}

void on_clipboard_text(const shell::AppHandle& app, const std::string& text) {
  // The flag is read once per text here; offer_link reads it again on the UI thread before showing
  // anything.
  auto link = admit_clipboard_text(clipboard_memory(), text, clipboard_enabled_flag.load(std::memory_order_relaxed),
                                   std::chrono::steady_clock::now());
  if (!link) return;
  // The link is moved into the posted task, so the listener keeps no copy of it.
  app->run_on_ui_thread([app, url = std::move(*link)] { show_clip_prompt(app, url); });
}

void start_clipboard_listener(const shell::AppHandle& app) {
  const Status started =
      platform::spawn_named_detached_thread("tesmar-clipboard", [app] { clipboard_listener_thread(app); });
  if (!started) {
    std::fprintf(stderr, "clipboard listener thread: %s\n", started.error().c_str());
    // Without its thread the clipboard would never be watched, so the process stops instead of
    // running on without it.
    std::abort();
  }
}

}  // namespace tesmar::clipboard
