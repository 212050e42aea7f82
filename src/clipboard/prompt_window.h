#pragma once
// The native side of the prompt window "clip-prompt": hiding it and handing an accepted
// link to the main window.

#include <atomic>
#include <string>

#include "shell/shell.h"

namespace tesmar::clipboard {

// Whether copied links are offered; on at every start. Read by the listener thread.
extern std::atomic<bool> clipboard_enabled_flag;

void hide_clip_prompt(const shell::AppHandle& app);

// Hides the prompt, tells the main page on "clipboard-accept" and brings the main window forward.
void accept_clip_url(const shell::AppHandle& app, const std::string& url, bool audio_only, bool auto_start);

// {"audioOnly":..,"autoStart":..,"url":..}, members in ascending key order.
std::string serialize_clipboard_accept_payload(const std::string& url, bool audio_only, bool auto_start);

}  // namespace tesmar::clipboard
