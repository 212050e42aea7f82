// A page's bridge message: the message reader, then every argument reader of the program's
// commands on what it carried. Each call with a readable id gets an answer a page can read.
#include <array>
#include <variant>

#include "app/command_args.h"
#include "fuzz_support.h"
#include "json/json_text.h"
#include "shell/bridge_message.h"

namespace {

using namespace tesmar;

// Picks which argument reader read_argument calls for a table row.
enum class Reader { Text, Bool, OptionalText, DownloadRequest, CompressRequest };

struct Argument {
  std::string_view command;
  std::string_view key;
  Reader reader;
};

// Every argument the program's commands read, in their reading order.
constexpr std::array<Argument, 11> kArguments{{
    {"start_download", "request", Reader::DownloadRequest},
    {"start_compress", "request", Reader::CompressRequest},
    {"cancel_task", "id", Reader::Text},
    {"probe_media", "path", Reader::Text},
    {"reveal_path", "path", Reader::Text},
    {"reveal_path", "parent", Reader::Bool},
    {"set_clipboard_enabled", "enabled", Reader::Bool},
    {"clipboard_prompt_choice", "choice", Reader::Text},
    {"clipboard_prompt_choice", "url", Reader::Text},
    {"check_for_update", "endpoint", Reader::OptionalText},
    {"install_update", "app", Reader::Text},
}};

// Only a failed read is checked: its message, quoted, must parse as JSON; a successful value is
// not looked at.
template <class T>
void check_answer(const Result<T>& read) {
  if (!read) fuzz::check(fuzz::is_json_text(json::quote(read.error())), "an argument error is JSON a page can read");
}

void read_argument(const Argument& argument, const shell::Invocation& call) {
  // The descriptor takes the command and key from the table row, not from the call, so every
  // reader runs on every payload whatever command the message named.
  const app::ArgDescriptor descriptor{argument.command, argument.key, call};
  switch (argument.reader) {
    case Reader::Text:
      check_answer(app::command_arg_text(descriptor));
      break;
    case Reader::Bool:
      check_answer(app::command_arg_bool(descriptor));
      break;
    case Reader::OptionalText:
      check_answer(app::command_arg_optional_text(descriptor));
      break;
    case Reader::DownloadRequest:
      check_answer(app::command_arg_download_request(descriptor));
      break;
    case Reader::CompressRequest:
      check_answer(app::command_arg_compress_request(descriptor));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message = fuzz::as_text(data, size);
  const auto read = shell::read_bridge_message(message);
  // A refusal is checked only when it carries reply_to, since only then does a page get it back as
  // an answer.
  if (const auto* refused = std::get_if<shell::RefusedBridgeMessage>(&read)) {
    if (refused->reply_to) {
      fuzz::check(fuzz::is_json_text(json::quote(refused->error)), "a refusal is JSON a page can read");
    }
    return 0;
  }
  const auto& call = std::get<shell::BridgeCall>(read);
  // The call's command and payload go into an invocation with a fixed "main" and two null
  // pointers.
  shell::Invocation invocation{call.command, call.payload, "main", nullptr, nullptr};
  // When the message carried Base64 bytes, the payload becomes RawBytes, so the readers also meet
  // a payload that is not JSON.
  if (call.bytes_base64) invocation.payload = shell::RawBytes{*call.bytes_base64};
  // All eleven table rows run on each input, in table order.
  for (const Argument& argument : kArguments) read_argument(argument, invocation);
  // The call's command is arbitrary input, so the not-found message built from it must still quote
  // to valid JSON.
  fuzz::check(fuzz::is_json_text(json::quote(shell::command_not_found_message(call.command))),
              "\"Command not found\" is JSON a page can read");
  return 0;
}
