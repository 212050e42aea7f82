#include "clipboard/prompt_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "config/app_config.h"
#include "json/json_text.h"

namespace tesmar::clipboard {
namespace {

std::int32_t saturate_to_i32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

bool covers(const shell::PhysicalRect& window, const shell::PhysicalRect& monitor) {
  const auto right = [](const shell::PhysicalRect& r) { return std::int64_t{r.position.x} + r.size.width; };
  const auto bottom = [](const shell::PhysicalRect& r) { return std::int64_t{r.position.y} + r.size.height; };
  return window.position.x <= monitor.position.x && window.position.y <= monitor.position.y &&
         right(window) >= right(monitor) && bottom(window) >= bottom(monitor);
}

// The monitor the prompt goes to: its own, else the primary one when its own cannot be asked.
std::optional<shell::Monitor> prompt_monitor(shell::Window& prompt) {
  auto current = prompt.current_monitor();
  if (current) return *current;
  auto primary = prompt.primary_monitor();
  return primary ? *primary : std::nullopt;
}

}  // namespace

std::int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

shell::PhysicalPosition prompt_position(const shell::Monitor& monitor) {
  const double scale = monitor.scale_factor;
  // Each product is truncated on its own, as the window's own size is.
  const std::int64_t width = truncate_to_i32(PROMPT_SIZE.width * scale);
  const std::int64_t height = truncate_to_i32(PROMPT_SIZE.height * scale);
  const std::int64_t margin = truncate_to_i32(PROMPT_MARGIN * scale);
  const auto& area = monitor.work_area_position;
  const auto& size = monitor.work_area_size;
  const std::int64_t left = std::max<std::int64_t>(area.x, std::int64_t{area.x} + size.width - (width + margin));
  const std::int64_t top = std::max<std::int64_t>(area.y, std::int64_t{area.y} + size.height - (height + margin));
  return {saturate_to_i32(left), saturate_to_i32(top)};
}

bool is_foreground_fullscreen(const shell::AppHandle& app) {
  const auto foreground = app->foreground_window();
  if (!foreground || !*foreground) return false;
  const shell::ForegroundWindow& window = **foreground;
  if (!window.visible) return false;
  if (window.fullscreen) return true;
  return window.monitor && covers(window.frame, *window.monitor);
}

namespace {

void offer_link(const shell::AppHandle& app, shell::Window& prompt, const std::string& url) {
  // Read again here: watching may have gone off since the link was handed over.
  if (!clipboard_enabled_flag.load(std::memory_order_relaxed)) return;
  if (is_foreground_fullscreen(app)) return;
  if (const auto monitor = prompt_monitor(prompt)) (void)prompt.set_position(prompt_position(*monitor));
  // The page has the link before the window appears.
  (void)app->emit_event("clipboard-url", serialize_clipboard_url_payload(url));
  // The shell maps a window configured without focus without activating it.
  (void)prompt.show();
  (void)prompt.hide_after(PROMPT_UNANSWERED_HIDE_DELAY);
}

}  // namespace

void show_clip_prompt(const shell::AppHandle& app, const std::string& url) {
  auto prompt = app->find_window(config::kPromptWindowLabel);
  if (!prompt) return;
  // A link copied while the prompt's page still loads waits for it: shown before, the window
  // would stay empty and take the clicks in its corner until it went away.
  prompt->when_page_listens("clipboard-url", [weak_app = std::weak_ptr(app), weak_prompt = std::weak_ptr(prompt), url] {
    const auto live_app = weak_app.lock();
    const auto live_prompt = weak_prompt.lock();
    if (live_app && live_prompt) offer_link(live_app, *live_prompt, url);
  });
}

void hide_clip_prompt(const shell::AppHandle& app) {
  if (auto prompt = app->find_window(config::kPromptWindowLabel)) (void)prompt->hide();
}

std::string serialize_clipboard_url_payload(const std::string& url) { return "{\"url\":" + json::quote(url) + "}"; }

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
  // An answer given while the main page still loads reaches it once it listens.
  main_window->when_page_listens(
      "clipboard-accept",
      [weak_app = std::weak_ptr(app), payload = serialize_clipboard_accept_payload(url, audio_only, auto_start)] {
        if (const auto live_app = weak_app.lock()) (void)live_app->emit_event("clipboard-accept", payload);
      });
  // The taskbar button is deliberately not restored here; only the tray's show entry does that.
  (void)main_window->unminimize();
  (void)main_window->show();
  (void)main_window->set_focus();
}

}  // namespace tesmar::clipboard
