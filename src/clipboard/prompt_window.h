#pragma once
// The native side of the prompt window "clip-prompt": placing and showing it for a copied
// link, hiding it, and handing an accepted link to the main window.

#include <chrono>
#include <cstdint>
#include <string>

#include "clipboard/clipboard_watcher.h"
#include "shell/shell.h"

namespace tesmar::clipboard {

// The prompt's configured size and its distance from the work area's right and bottom edges,
// in logical pixels.
inline constexpr shell::PhysicalSize PROMPT_SIZE{360, 184};
inline constexpr std::int32_t PROMPT_MARGIN = 14;

// The prompt page answers "ignore" 8 s after it shows a link. A prompt still unanswered this long
// after it was shown is hidden all the same: a page that could not show or answer the link must
// not leave an invisible window over the corner of the screen that swallows every click.
inline constexpr std::chrono::milliseconds PROMPT_UNANSWERED_HIDE_DELAY{10000};

// Truncates toward zero into 32 bits, saturating at the ends; not-a-number gives 0.
std::int32_t truncate_to_i32(double value);

// The physical top-left corner of the prompt at the bottom right of the monitor's work area,
// never left of or above the work area.
shell::PhysicalPosition prompt_position(const shell::Monitor& monitor);

// Whether the focused window fills its whole monitor (or the window manager has made it full
// screen). False when that cannot be told.
bool is_foreground_fullscreen(const shell::AppHandle& app);

// Places the prompt, sends it the link on "clipboard-url", shows it without taking the focus and
// hides it after PROMPT_UNANSWERED_HIDE_DELAY unless it is answered or shown again first; nothing
// while watching is off or a full-screen window has the focus. While the prompt's page does not
// listen yet, the newest link waits for it. UI thread.
void show_clip_prompt(const shell::AppHandle& app, const std::string& url);

void hide_clip_prompt(const shell::AppHandle& app);

// Hides the prompt, tells the main page on "clipboard-accept" (once it listens) and brings the
// main window forward.
void accept_clip_url(const shell::AppHandle& app, const std::string& url, bool audio_only, bool auto_start);

// {"url":..}
std::string serialize_clipboard_url_payload(const std::string& url);

// {"audioOnly":..,"autoStart":..,"url":..}, members in ascending key order.
std::string serialize_clipboard_accept_payload(const std::string& url, bool audio_only, bool auto_start);

}  // namespace tesmar::clipboard
