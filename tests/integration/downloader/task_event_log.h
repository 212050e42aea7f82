/*
 * Turns a HeadlessApp's recorded "task-event" payloads into JSON and picks out one task's events
 * by id, in recorded order. The two wait helpers block in wait_for_events with a predicate that
 * re-parses every recorded payload each time it is checked. wait_for_final_state then collects the
 * events through task_events. The remaining helpers inspect a list that was already gathered.
 */
#pragma once
// The "task-event" payloads that a headless shell recorded for one task.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/headless/headless_app.h"

namespace tesmar::testing {

inline bool is_final_state(const nlohmann::json& event) {
  // value() returns "" for a missing key, so an event without type or state never counts as final.
  if (event.value("type", "") != "state") return false;
  const std::string state = event.value("state", "");
  return state == "cancelled" || state == "failed" || state == "succeeded";
}

inline std::vector<nlohmann::json> task_events(const shell::HeadlessApp& app, const std::string& id) {
  std::vector<nlohmann::json> events;
  for (const auto& recorded : app.events_named("task-event")) {
    // parse throws on a payload that is not valid JSON.
    auto event = nlohmann::json::parse(recorded.payload_json);
    if (event.value("id", "") == id) events.push_back(std::move(event));
  }
  return events;
}

// The task's events once its final state has come, or what came within the timeout.
inline std::vector<nlohmann::json> wait_for_final_state(const shell::HeadlessApp& app, const std::string& id,
                                                        std::chrono::seconds timeout = std::chrono::seconds(60)) {
  // The result of the wait is dropped: on timeout the caller still gets whatever arrived and has
  // to check the last event itself.
  app.wait_for_events(
      [&](const std::vector<shell::RecordedEvent>& recorded) {
        for (const auto& event : recorded) {
          if (event.name != "task-event") continue;
          const auto payload = nlohmann::json::parse(event.payload_json);
          if (payload.value("id", "") == id && is_final_state(payload)) return true;
        }
        return false;
      },
      timeout);
  return task_events(app, id);
}

// The first progress event of the task, waiting for it.
inline bool wait_for_progress(const shell::HeadlessApp& app, const std::string& id,
                              std::chrono::seconds timeout = std::chrono::seconds(60)) {
  return app.wait_for_events(
      [&](const std::vector<shell::RecordedEvent>& recorded) {
        for (const auto& event : recorded) {
          if (event.name != "task-event") continue;
          const auto payload = nlohmann::json::parse(event.payload_json);
          if (payload.value("id", "") == id && payload.value("type", "") == "progress") return true;
        }
        return false;
      },
      timeout);
}

// The types of a task's events, final states spelled "state <state>" and progress left out.
inline std::vector<std::string> types_without_progress(const std::vector<nlohmann::json>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) {
    // Every event passed in must carry a string type, and state events a string state. Something
    // like {type: "state", state: "failed"} becomes "state failed".
    const std::string type = event["type"];
    if (type == "state") {
      types.push_back("state " + event["state"].get<std::string>());
    } else if (type != "progress") {
      types.push_back(type);
    }
  }
  return types;
}

// The pointer points into events, so it is only valid while that vector lives unchanged. It is
// nullptr when no event has the type.
inline const nlohmann::json* first_of_type(const std::vector<nlohmann::json>& events, const std::string& type) {
  const auto found =
      std::find_if(events.begin(), events.end(), [&](const nlohmann::json& e) { return e["type"] == type; });
  return found == events.end() ? nullptr : &*found;
}

}  // namespace tesmar::testing
