/*
 * Maps the pages' command names to runners. Each runner reads its arguments, calls one feature and
 * answers the call through its resolver: resolve carries JSON text, and reject carries the error
 * as one JSON string. On every path through a runner the call is answered exactly once, whether by
 * a failed read_arg or by the final reply. invoke_handler finds the name in kCommands and either
 * runs the runner on the calling thread or moves the whole invocation into an async task.
 */
#include "app/invoke_handler.h"

#include <array>
#include <functional>
#include <string_view>

#include "app/command_args.h"
#include "clipboard/prompt_window.h"
#include "downloader/download_job.h"
#include "history/history_store.h"
#include "json/json_text.h"
#include "media/compress_job.h"
#include "media/probe.h"
#include "platform/paths.h"
#include "reveal/reveal.h"
#include "tasks/task_registry.h"
#include "updater/update_commands.h"
#include "util/text.h"

namespace tesmar::app {
namespace {

using shell::Invocation;

// Errors travel to the page as one JSON string.
std::string command_error_value(const std::string& text) { return json::quote(text); }

// For errors that are already final text, such as a failed argument read or a path lookup.
void reply_command(Invocation& call, const std::string& argument_error) {
  call.resolver->reject(command_error_value(argument_error));
}

// A success is answered with to_json of the value; with json::quote, a task id becomes a JSON
// string.
template <class T, class ToJson>
void reply_result(Invocation& call, const Result<T>& result, ToJson to_json) {
  if (result) {
    call.resolver->resolve(to_json(*result));
  } else {
    call.resolver->reject(command_error_value(result.error()));
  }
}

// For operations with no value, success resolves with the JSON literal null.
void reply_null_result(Invocation& call, const Status& result) {
  if (result) {
    call.resolver->resolve("null");
  } else {
    call.resolver->reject(command_error_value(result.error()));
  }
}

std::string bool_json(bool value) { return value ? "true" : "false"; }

// Reads one argument; on failure answers the call and gives nothing.
template <class T>
std::optional<T> read_arg(Invocation& call, std::string_view key, Result<T> (*reader)(const ArgDescriptor&)) {
  // The descriptor holds a reference to the call, so the call must outlive the read.
  auto value = reader(ArgDescriptor{call.command, key, call});
  if (!value) {
    reply_command(call, value.error());
    return std::nullopt;
  }
  return std::move(*value);
}

// Falls back to the relative name "Downloads" when the profile variable is unset or not UTF-8.
// Otherwise a profile P gives P, the native separator, then "Downloads".
std::string default_download_dir() {
  const auto profile = platform::env_var(std::string(platform::user_profile_variable()));
  if (!profile || !text::is_valid_utf8(*profile)) return "Downloads";
  return *profile + platform::native_separator() + "Downloads";
}

void run_start_download(Invocation& call) {
  auto request = read_arg(call, "request", command_arg_download_request);
  if (!request) return;
  reply_result(call, downloader::start_download(call.app, *request), json::quote);
}

void run_start_compress(Invocation& call) {
  auto request = read_arg(call, "request", command_arg_compress_request);
  if (!request) return;
  reply_result(call, media::start_compress(call.app, *request), json::quote);
}

void run_cancel_task(Invocation& call) {
  auto id = read_arg(call, "id", command_arg_text);
  if (!id) return;
  reply_null_result(call, tasks::cancel_running_task(*id));
}

void run_probe_media(Invocation& call) {
  auto path = read_arg(call, "path", command_arg_text);
  if (!path) return;
  reply_result(call, media::probe_media(*path), media::serialize_media_info);
}

void run_list_download_history(Invocation& call) {
  auto db_path = history::history_db_path(call.app);
  if (!db_path) {
    reply_command(call, db_path.error());
    return;
  }
  reply_result(call, history::list_history_entries(*db_path), history::serialize_history_entries);
}

void run_reveal_path(Invocation& call) {
  auto path = read_arg(call, "path", command_arg_text);
  if (!path) return;
  auto parent = read_arg(call, "parent", command_arg_bool);
  if (!parent) return;
  reply_null_result(call, reveal::reveal_path(*path, *parent));
}

void run_default_download_dir(Invocation& call) { call.resolver->resolve(json::quote(default_download_dir())); }

void run_clipboard_enabled(Invocation& call) {
  call.resolver->resolve(bool_json(clipboard::clipboard_enabled_flag.load()));
}

void run_set_clipboard_enabled(Invocation& call) {
  auto enabled = read_arg(call, "enabled", command_arg_bool);
  if (!enabled) return;
  clipboard::clipboard_enabled_flag.store(*enabled);
  call.resolver->resolve("null");
}

// The url is read before the choice is looked at, so it is required even when the prompt is only
// hidden.
void run_clipboard_prompt_choice(Invocation& call) {
  auto choice = read_arg(call, "choice", command_arg_text);
  if (!choice) return;
  auto url = read_arg(call, "url", command_arg_text);
  if (!url) return;
  // The three known choices differ only in the two flags passed to accept_clip_url. Any other
  // choice hides the prompt.
  if (*choice == "options") {
    clipboard::accept_clip_url(call.app, *url, false, false);
  } else if (*choice == "video") {
    clipboard::accept_clip_url(call.app, *url, false, true);
  } else if (*choice == "audio") {
    clipboard::accept_clip_url(call.app, *url, true, true);
  } else {
    clipboard::hide_clip_prompt(call.app);
  }
  call.resolver->resolve("null");
}

void run_check_for_update(Invocation& call) {
  // An absent or null endpoint is passed on as an empty optional.
  auto endpoint = read_arg(call, "endpoint", command_arg_optional_text);
  if (!endpoint) return;
  reply_result(call, updater::check_for_update_command(call.app, *endpoint), updater::serialize_update_status);
}

void run_install_update(Invocation& call) { reply_null_result(call, updater::install_update_command(call.app)); }

// on_async_runtime selects whether the runner is moved into an async task or run on the calling
// thread.
struct Command {
  std::string_view name;
  void (*run)(Invocation&);
  bool on_async_runtime;
};

// Commands that wait on a helper, a disk or the network run on the async runtime, so the windows,
// the tray and the prompt never wait for them. A start still emits "running" before it answers.
constexpr std::array<Command, 12> kCommands{{
    {"start_download", run_start_download, true},
    {"start_compress", run_start_compress, true},
    {"cancel_task", run_cancel_task, false},
    {"probe_media", run_probe_media, true},
    {"list_download_history", run_list_download_history, true},
    {"reveal_path", run_reveal_path, false},
    {"default_download_dir", run_default_download_dir, false},
    {"clipboard_enabled", run_clipboard_enabled, false},
    {"set_clipboard_enabled", run_set_clipboard_enabled, false},
    {"clipboard_prompt_choice", run_clipboard_prompt_choice, false},
    {"check_for_update", run_check_for_update, true},
    {"install_update", run_install_update, true},
}};

}  // namespace

// Linear search by exact name, where the first entry that matches wins.
bool invoke_handler(Invocation& invocation) {
  for (const Command& command : kCommands) {
    if (command.name != invocation.command) continue;
    if (command.on_async_runtime) {
      // The task owns the call from here on and answers it itself.
      auto app = invocation.app;
      // The lambda is mutable because runners take a non-const Invocation&.
      app->spawn_async([call = std::move(invocation), run = command.run]() mutable { run(call); });
    } else {
      // A synchronous runner answers before invoke_handler returns.
      command.run(invocation);
    }
    return true;
  }
  return false;
}

}  // namespace tesmar::app
