/*
 * Turns each kind of task event into compact JSON text with its type and task id first, and sends
 * it to the shell under kTaskEventName. EventWriter builds the text field by field, putting a
 * comma before each field after the constructor's opening. append_value writes the nested JSON
 * values of probe and estimate events. The emit_task_* helpers build one event each and go through
 * emit_task_event, which reports a failed send on standard error.
 */
#include "tasks/task_events.h"

#include <array>
#include <iostream>

#include "json/json_text.h"

namespace tesmar::tasks {
namespace {

// Compact JSON of a nested value; objects come out in the ascending key order of their map.
void append_value(std::string& out, const nlohmann::json& value) {
  // Each JSON type is written by hand; a nested array or object recurses on its items.
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += json::number(value.get<double>());
      return;
    case nlohmann::json::value_t::string:
      json::append_quoted(out, value.get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        // std::exchange returns the old flag, so the comma is skipped only before the first item.
        if (!std::exchange(first, false)) out += ',';
        append_value(out, item);
      }
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!std::exchange(first, false)) out += ',';
        json::append_quoted(out, key);
        out += ':';
        append_value(out, item);
      }
      out += '}';
      return;
    }
    // Null, binary and discarded values are all written as null.
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
  }
}

class EventWriter {
 public:
  // The constructor opens the object with type and id, so every field after it starts with a
  // comma; a state event with id a and state x reads {"type":"state","id":"a","state":"x"}.
  EventWriter(std::string_view type, const std::string& id) {
    out_.reserve(128);  // most events fit, so a progress event costs one allocation
    out_ = "{\"type\":";
    json::append_quoted(out_, type);
    text("id", id);
  }
  void text(std::string_view name, std::string_view value) { json::append_quoted(key(name), value); }
  // Raw values go in unquoted and unchecked, so callers pass ready JSON such as true or a number.
  void raw(std::string_view name, std::string_view value) { key(name) += value; }
  void number(std::string_view name, double value) { raw(name, json::number(value)); }
  void optional_number(std::string_view name, const std::optional<double>& value) {
    if (value) number(name, *value);
  }
  void object(std::string_view name, const nlohmann::json& value) { append_value(key(name), value); }
  std::string finish() && { return std::move(out_) + '}'; }

 private:
  std::string& key(std::string_view name) {
    out_ += ',';
    json::append_quoted(out_, name);
    out_ += ':';
    return out_;
  }
  std::string out_;
};

std::string serialize(const TaskStateEvent& event) {
  EventWriter writer("state", event.id);
  writer.text("state", event.state);
  return std::move(writer).finish();
}

std::string serialize(const TaskProgressEvent& event) {
  EventWriter writer("progress", event.id);
  writer.text("phase", task_phase_name(event.phase));
  writer.number("ratio", event.ratio);
  // An absent eta or speed leaves its key out instead of writing null.
  writer.optional_number("eta", event.eta);
  writer.optional_number("speed", event.speed);
  return std::move(writer).finish();
}

std::string serialize(const TaskProbeEvent& event) {
  EventWriter writer("probe", event.id);
  writer.object("info", event.info);
  return std::move(writer).finish();
}

std::string serialize(const TaskEstimateEvent& event) {
  EventWriter writer("estimate", event.id);
  writer.object("est", event.est);
  return std::move(writer).finish();
}

std::string serialize(const TaskDoneEvent& event) {
  EventWriter writer("done", event.id);
  writer.text("path", event.path);
  // Bytes go in as a decimal integer rather than through json::number, so sizes above 2^53 keep
  // every digit.
  writer.raw("bytes", std::to_string(event.bytes));
  writer.optional_number("vmaf", event.vmaf);
  return std::move(writer).finish();
}

std::string serialize(const TaskErrorEvent& event) {
  EventWriter writer("error", event.id);
  writer.text("code", event.code);
  writer.text("hint", event.hint);
  writer.raw("retryable", event.retryable ? "true" : "false");
  return std::move(writer).finish();
}

}  // namespace

std::string_view task_phase_name(TaskPhase phase) {
  static constexpr std::array<std::string_view, 6> names{"resolving", "downloading", "probing",
                                                         "searching", "encoding",    "muxing"};
  // The phase's numeric value indexes the six names, so it must lie from 0 to 5.
  return names[static_cast<std::size_t>(phase)];
}

std::string serialize_task_event(const TaskEvent& event) {
  // std::visit picks the serialize overload that matches the event's alternative.
  return std::visit([](const auto& variant) { return serialize(variant); }, event);
}

void emit_task_event(const shell::AppHandle& app, const TaskEvent& event) {
  // A failed send is written to standard error and is not passed back to the caller.
  if (auto sent = app->emit_event(kTaskEventName, serialize_task_event(event)); !sent) {
    // One write, so that lines of tasks failing at the same time do not interleave.
    std::cerr << "[orchestrator] failed to emit event: " + sent.error() + "\n";
  }
}

void emit_task_state(const shell::AppHandle& app, const std::string& id, std::string_view state) {
  emit_task_event(app, TaskStateEvent{id, std::string(state)});
}

void emit_task_progress(const shell::AppHandle& app, const std::string& id, TaskPhase phase, double ratio,
                        std::optional<double> eta, std::optional<double> speed) {
  emit_task_event(app, TaskProgressEvent{id, phase, ratio, eta, speed});
}

void emit_task_probe(const shell::AppHandle& app, const std::string& id, nlohmann::json info) {
  emit_task_event(app, TaskProbeEvent{id, std::move(info)});
}

void emit_task_done(const shell::AppHandle& app, const std::string& id, const std::string& path, std::uint64_t bytes) {
  // Events sent this way never carry a vmaf score.
  emit_task_event(app, TaskDoneEvent{id, path, bytes, std::nullopt});
}

void emit_task_error(const shell::AppHandle& app, const std::string& id, const std::string& code,
                     const std::string& hint) {
  // Errors sent this way are always marked retryable.
  emit_task_event(app, TaskErrorEvent{id, code, hint, true});
}

}  // namespace tesmar::tasks
