#pragma once
// Real children through the task engine, events recorded by the headless shell, and a job policy
// that records what the waiter asks of it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/headless/headless_app.h"
#include "support/test_child.h"
#include "tasks/task_events.h"
#include "tasks/task_registry.h"
#include "tasks/task_spawn.h"

namespace tesmar::tasks::test {

using namespace std::chrono_literals;

// What the waiter handed the policy, shared with the test after the policy is gone.
struct PolicyLog {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  std::vector<std::int32_t> failures;
  int successes = 0;
  int cancellations = 0;
  bool placing = false;                            // on_success is putting the files in place
  std::string answer_once_in_place;                // what a cancel got once the files were in place
  std::vector<std::string> story_at_cancellation;  // the task's events when the policy cleaned up
  bool destroyed = false;

  bool wait_destroyed(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return destroyed; });
  }
  bool wait_placing(std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return placing; });
  }
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return std::find(lines.begin(), lines.end(), line) != lines.end(); });
  }
  std::vector<std::string> seen_lines() const {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// What the policy does on success: send probe and done; send the missing-output error; place the
// files until the task is cancelled (at most 10 s); or settle, then try to cancel the task itself.
enum class Outcome { OutputFound, OutputMissing, PlacedUntilCancelled, CancelledOnceInPlace };

// Lines "progress R" move the progress; a failure is reported the compression's way; a success
// does what its Outcome says.
class RecordingPolicy final : public TaskPolicy {
 public:
  RecordingPolicy(std::shared_ptr<PolicyLog> log, Outcome outcome, const shell::HeadlessApp* app = nullptr,
                  std::string id = {})
      : log_(std::move(log)), outcome_(outcome), app_(app), id_(std::move(id)) {}
  ~RecordingPolicy() override {
    std::lock_guard lock(log_->mutex);
    log_->destroyed = true;
    log_->changed.notify_all();
  }

  void on_output_line(const shell::AppHandle& app, const std::string& id, const std::string& text) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->lines.push_back(text);
      log_->changed.notify_all();
    }
    if (text.rfind("progress ", 0) == 0) {
      emit_task_progress(app, id, TaskPhase::Encoding, std::stod(text.substr(9)), std::nullopt, std::nullopt);
    }
  }
  void on_failure(const shell::AppHandle& app, const std::string& id, const StderrTail& tail,
                  std::int32_t exit_code) override {
    {
      std::lock_guard lock(log_->mutex);
      log_->failures.push_back(exit_code);
    }
    emit_sidecar_failure(app, id, tail, exit_code);
  }
  TaskOutcome on_success(const shell::AppHandle& app, const std::string& id, FinishingTask& task) override {
    {
      std::lock_guard lock(log_->mutex);
      ++log_->successes;
      log_->placing = true;
      log_->changed.notify_all();
    }
    if (outcome_ == Outcome::OutputMissing) {
      emit_output_missing(app, id);
      return TaskOutcome::Failed;
    }
    if (outcome_ == Outcome::PlacedUntilCancelled) {
      for (int i = 0; i < 10000 && !task.cancelled(); ++i) std::this_thread::sleep_for(1ms);
      return task.cancelled() ? TaskOutcome::Cancelled : TaskOutcome::Failed;
    }
    if (outcome_ == Outcome::CancelledOnceInPlace) {
      if (!task.settle()) return TaskOutcome::Cancelled;
      const Status answer = cancel_running_task(id);
      std::lock_guard lock(log_->mutex);
      log_->answer_once_in_place = answer ? "ok" : answer.error();
    }
    emit_task_probe(app, id, nlohmann::json{{"title", "clip"}});
    emit_task_done(app, id, "/videos/clip.mp4", 1234);
    return TaskOutcome::Succeeded;
  }
  void on_cancelled() override;

 private:
  std::shared_ptr<PolicyLog> log_;
  Outcome outcome_;
  const shell::HeadlessApp* app_;
  std::string id_;
};

inline platform::ProcessCommand child_command(std::vector<std::string> args) {
  platform::ProcessCommand command;
  command.program = testing::test_child_path();
  command.args = std::move(args);
  return command;
}

// The task's events in order: the state text for state events, the type for the others.
inline std::vector<std::string> story_of(const std::vector<shell::RecordedEvent>& events, const std::string& id) {
  std::vector<std::string> story;
  for (const auto& event : events) {
    if (event.name != "task-event") continue;
    const auto payload = nlohmann::json::parse(event.payload_json);
    if (payload.at("id") != id) continue;
    story.push_back(payload.at("type") == "state" ? payload.at("state").get<std::string>()
                                                  : payload.at("type").get<std::string>());
  }
  return story;
}

inline bool is_final_state(const std::string& entry) {
  return entry == "cancelled" || entry == "failed" || entry == "succeeded";
}

// Payloads of the task's events of one type.
inline std::vector<nlohmann::json> payloads_of(const shell::HeadlessApp& app, const std::string& id,
                                               const std::string& type) {
  std::vector<nlohmann::json> found;
  for (const auto& event : app.events_named("task-event")) {
    auto payload = nlohmann::json::parse(event.payload_json);
    if (payload.at("id") == id && payload.at("type") == type) found.push_back(std::move(payload));
  }
  return found;
}

inline void RecordingPolicy::on_cancelled() {
  std::lock_guard lock(log_->mutex);
  ++log_->cancellations;
  if (app_ != nullptr) log_->story_at_cancellation = story_of(app_->events(), id_);
}

class TaskTest : public ::testing::Test {
 protected:
  struct Started {
    std::string id;
    std::shared_ptr<PolicyLog> log;
    Status status;
  };

  Started start(std::vector<std::string> args, Outcome outcome = Outcome::OutputFound) {
    Started task{next_task_id("cz"), std::make_shared<PolicyLog>(), {}};
    task.status = spawn_task(app_, task.id, child_command(std::move(args)),
                             std::make_unique<RecordingPolicy>(task.log, outcome, app_.get(), task.id));
    return task;
  }

  // The task's whole story once its waiter is done with it.
  std::vector<std::string> finish(const Started& task) {
    EXPECT_TRUE(task.log->wait_destroyed()) << "the waiter of " << task.id << " never ended";
    return story_of(app_->events(), task.id);
  }

  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
};

}  // namespace tesmar::tasks::test
