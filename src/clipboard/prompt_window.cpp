#include "clipboard/prompt_window.h"

#include "config/app_config.h"
#include "json/json_text.h"

namespace tesmar::clipboard {

std::atomic<bool> clipboard_enabled_flag{true};

void hide_clip_prompt(const shell::AppHandle& app) {
  if (auto prompt = app->find_window(config::kPromptWindowLabel)) (void)prompt->hide();
}

std::string serialize_clipboard_accept_payload(const std::string& url, bool audio_only, bool auto_start) {
  std::string out = std::string("{\"audioOnly\":") + (audio_only ? "true" : "false");
  out += std::string(",\"autoStart\":") + (auto_start ? "true" : "false");
  out += ",\"url\":" + json::quote(url) + "}";
  return out;
}

void accept_clip_url(const shell::AppHandle& app, const std::string& url, bool audio_only, bool auto_start) {
  hide_clip_prompt(app);
  auto main_window = app->find_window(config::kMainWindowLabel);
  if (!main_window) return;
  (void)app->emit_event("clipboard-accept", serialize_clipboard_accept_payload(url, audio_only, auto_start));
  // The taskbar button is deliberately not restored here; only the tray's show entry does that.
  (void)main_window->unminimize();
  (void)main_window->show();
  (void)main_window->set_focus();
}

}  // namespace tesmar::clipboard
