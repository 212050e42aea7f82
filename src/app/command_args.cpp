/*
 * Reads one named argument out of a shell invocation's JSON payload and turns every failure into
 * the bridge's final error text. find_member locates the key. required_member turns an absent key
 * into an error. read_required then runs a per-type reader on the member it found. The public
 * readers differ only in the value reader they plug in, while optional text treats an absent or
 * null member as nothing.
 */
#include "app/command_args.h"

#include "json/json_text.h"

namespace tesmar::app {
namespace {

// Key "id", command "cancel_task" and message "x" give "invalid args `id` for command
// `cancel_task`: x".
std::string argument_error(const ArgDescriptor& arg, std::string_view message) {
  return "invalid args `" + std::string(arg.key) + "` for command `" + std::string(arg.command) +
         "`: " + std::string(message);
}

// The member named by the key; nullptr when the payload is an object without it (or no object).
Result<const nlohmann::json*> find_member(const ArgDescriptor& arg) {
  // The payload variant holds either JSON or bytes, and only JSON can have keys.
  const auto* payload = std::get_if<nlohmann::json>(&arg.invocation.payload);
  if (payload == nullptr) {
    return fail(argument_error(arg, "command " + std::string(arg.command) + " expected a value for key " +
                                        std::string(arg.key) + " but the IPC call used a bytes payload"));
  }
  // A non-object payload is handled as a missing key, not as an error, so required readers report
  // it as missing.
  if (!payload->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  const auto found = payload->find(arg.key);
  // The pointer points into the invocation's payload and is valid only while the invocation lives.
  return found == payload->end() ? nullptr : &*found;
}

Result<const nlohmann::json*> required_member(const ArgDescriptor& arg) {
  auto member = find_member(arg);
  // Errors from find_member pass through unchanged; only a found-nothing result becomes the
  // missing-key error.
  if (member && *member == nullptr) {
    return fail(
        argument_error(arg, "command " + std::string(arg.command) + " missing required key " + std::string(arg.key)));
  }
  return member;
}

template <class T, class Reader>
Result<T> read_required(const ArgDescriptor& arg, Reader read) {
  auto member = required_member(arg);
  // The error is already in its final form, so it is not wrapped a second time.
  if (!member) return fail(std::move(member).error());
  // The analyzer loses which alternative of the result's variant is held.
  auto value = read(**member);  // NOLINT(clang-analyzer-core.CallAndMessage)
  // Reader errors such as json::invalid_type are wrapped here into the final text.
  if (!value) return fail(argument_error(arg, value.error()));
  return std::move(*value);
}

Result<std::string> text_value(const nlohmann::json& value) {
  if (!value.is_string()) return fail(json::invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<bool> bool_value(const nlohmann::json& value) {
  if (!value.is_boolean()) return fail(json::invalid_type(value, "a boolean"));
  return value.get<bool>();
}

}  // namespace

Result<std::string> command_arg_text(const ArgDescriptor& arg) { return read_required<std::string>(arg, text_value); }

Result<bool> command_arg_bool(const ArgDescriptor& arg) { return read_required<bool>(arg, bool_value); }

Result<std::optional<std::string>> command_arg_optional_text(const ArgDescriptor& arg) {
  auto member = find_member(arg);
  if (!member) return fail(std::move(member).error());
  // A null member counts as absent, and any other non-string member fails.
  if (*member == nullptr || (*member)->is_null()) return std::optional<std::string>();
  auto text = text_value(**member);
  if (!text) return fail(argument_error(arg, text.error()));
  return std::optional<std::string>(std::move(*text));
}

Result<requests::DownloadRequest> command_arg_download_request(const ArgDescriptor& arg) {
  return read_required<requests::DownloadRequest>(arg, requests::read_download_request);
}

Result<requests::CompressRequest> command_arg_compress_request(const ArgDescriptor& arg) {
  return read_required<requests::CompressRequest>(arg, requests::read_compress_request);
}

}  // namespace tesmar::app
