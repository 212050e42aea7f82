/*
 * Tests invoke_handler, which turns a named command with a JSON or raw-bytes payload into one
 * answer through a Resolver, against a headless app with a main and a clip-prompt window. The
 * fixture's call builds an Invocation as a page would, keeps only the first answer in a promise
 * and waits up to ten seconds; a false return from invoke_handler means the command is not the
 * program's and is left to the shell. The tests check which names are taken, the exact wording of
 * argument errors, what the clipboard prompt's choices do to windows and events, and on which
 * thread each command answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "app/invoke_handler.h"
#include "clipboard/prompt_window.h"
#include "shell/headless/headless_app.h"

namespace tesmar::app {
namespace {

using Json = nlohmann::json;

// One resolver answer: whether it resolved, and the JSON text it carried.
struct Answer {
  bool success = false;
  std::string json;
};

class Dispatcher : public ::testing::Test {
 protected:
  // The clipboard flag is global and tests change it, so each test starts from enabled; the
  // windows carry the labels the handlers act on.
  void SetUp() override {
    clipboard::clipboard_enabled_flag = true;
    main_window_ = app_->add_window("main");
    prompt_window_ = app_->add_window("clip-prompt");
  }

  // Calls a command as a page would and waits for its one answer.
  std::optional<Answer> call(const std::string& command, std::variant<Json, shell::RawBytes> payload) {
    // Shared, because the resolver may outlive this call when the handler answers later from
    // another thread; count keeps a second answer from setting the promise twice, which would
    // throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto count = std::make_shared<int>(0);
    shell::Invocation invocation{command, std::move(payload), "main", app_,
                                 std::make_shared<shell::Resolver>([promise, count](bool ok, std::string json) {
                                   if ((*count)++ == 0) promise->set_value({ok, std::move(json)});
                                 })};
    // nullopt means not handled at all, which differs from an answer that rejects.
    if (!invoke_handler(invocation)) return std::nullopt;
    auto future = promise->get_future();
    // A missing answer becomes a failed Answer with a marker text, so the test fails instead of
    // hanging.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Answer{false, "<no answer>"};
    return future.get();
  }

  // The markers let one expectation on the message also catch an unhandled command or an
  // unexpected success.
  std::string rejection(const std::string& command, Json payload) {
    auto answer = call(command, std::move(payload));
    if (!answer) return "<not the program's>";
    if (answer->success) return "<resolved " + answer->json + ">";
    // A rejection carries its message as a JSON string, so it is parsed to drop the quotes.
    return Json::parse(answer->json).get<std::string>();
  }

  std::shared_ptr<shell::HeadlessApp> app_ = std::make_shared<shell::HeadlessApp>();
  std::shared_ptr<shell::HeadlessWindow> main_window_;
  std::shared_ptr<shell::HeadlessWindow> prompt_window_;
};

TEST_F(Dispatcher, NamesOutsideTheTwelveAreLeftToTheShell) {
  // Matching is exact: a different case, a trailing blank, the empty name and plugin-style names
  // all fall through.
  for (const char* name : {"Default_download_dir", "default_download_dir ", "cancel", "", "plugin:event|listen"}) {
    EXPECT_FALSE(call(name, Json::object())) << name;
  }
  EXPECT_EQ(shell::command_not_found_message("Start_download"), "Command Start_download not found");
}

TEST_F(Dispatcher, ArgumentErrorsCarryKeyCommandAndMessage) {
  // reveal_path shows the order of checks: with neither key, path is reported, with path given,
  // parent; a payload that is not an object reads as a missing key.
  const struct {
    const char* command;
    const char* payload;
    const char* message;
  } cases[] = {
      {"set_clipboard_enabled", "{}",
       "invalid args `enabled` for command `set_clipboard_enabled`: command set_clipboard_enabled missing required key "
       "enabled"},
      {"set_clipboard_enabled", R"({"enabled":"false"})",
       "invalid args `enabled` for command `set_clipboard_enabled`: invalid type: string \"false\", expected a "
       "boolean"},
      {"set_clipboard_enabled", R"({"enabled":null})",
       "invalid args `enabled` for command `set_clipboard_enabled`: invalid type: null, expected a boolean"},
      {"reveal_path", R"({"path":"/tmp"})",
       "invalid args `parent` for command `reveal_path`: command reveal_path missing required key parent"},
      {"reveal_path", "{}",
       "invalid args `path` for command `reveal_path`: command reveal_path missing required key path"},
      {"cancel_task", R"({"id":7})",
       "invalid args `id` for command `cancel_task`: invalid type: integer `7`, expected a string"},
      {"probe_media", R"({"path":["a"]})",
       "invalid args `path` for command `probe_media`: invalid type: sequence, expected a string"},
      {"probe_media", R"(["a"])",
       "invalid args `path` for command `probe_media`: command probe_media missing required key path"},
      {"clipboard_prompt_choice", R"({"choice":"audio"})",
       "invalid args `url` for command `clipboard_prompt_choice`: command clipboard_prompt_choice missing required key "
       "url"},
      {"start_download", R"({"request":{"url":"u","audioOnly":false}})",
       "invalid args `request` for command `start_download`: missing field `outDir`"},
      {"start_download", R"({"request":"https://a"})",
       "invalid args `request` for command `start_download`: invalid type: string \"https://a\", expected struct "
       "DownloadRequest"},
      {"start_compress", R"({"request":{"height":720.5}})",
       "invalid args `request` for command `start_compress`: invalid type: floating point `720.5`, expected u32"},
      {"start_compress", "{}",
       "invalid args `request` for command `start_compress`: command start_compress missing required key request"},
      {"check_for_update", R"({"endpoint":5})",
       "invalid args `endpoint` for command `check_for_update`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(rejection(c.command, Json::parse(c.payload)), c.message) << c.command << c.payload;
}

// A bytes payload cannot supply a keyed value, so the first key cancel_task reads, id, is the one
// named.
TEST_F(Dispatcher, RawBytesPayloadIsRefusedForTheFirstKey) {
  auto answer = call("cancel_task", shell::RawBytes{"abc"});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->success);
  EXPECT_EQ(Json::parse(answer->json),
            "invalid args `id` for command `cancel_task`: command cancel_task expected a value for key id but the IPC "
            "call used a bytes payload");
}

TEST_F(Dispatcher, ClipboardFlagIsReadAndWrittenWithoutSideEffects) {
  // Answers are raw JSON texts: true here, and null for a command that returns nothing.
  EXPECT_EQ(call("clipboard_enabled", Json::object())->json, "true");
  EXPECT_EQ(call("set_clipboard_enabled", Json{{"enabled", false}})->json, "null");
  EXPECT_EQ(call("clipboard_enabled", Json::object())->json, "false");
  EXPECT_TRUE(prompt_window_->requests().empty());
  // A refused argument leaves the flag as it was.
  rejection("set_clipboard_enabled", Json{{"enabled", "true"}});
  // Still false from the earlier set, so the string "true" was not coerced into a boolean.
  EXPECT_FALSE(clipboard::clipboard_enabled_flag);
}

TEST_F(Dispatcher, DefaultDownloadDirJoinsTheProfileFolder) {
  // HOME is saved and restored by hand; when it was unset at the start it ends unset, as the last
  // call leaves it.
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  setenv("HOME", "/home/tester", 1);
  EXPECT_EQ(Json::parse(call("default_download_dir", Json::object())->json), "/home/tester/Downloads");
  setenv("HOME", "", 1);
  // An empty HOME still joins, giving a path from the root.
  EXPECT_EQ(Json::parse(call("default_download_dir", Json::object())->json), "/Downloads");
  // A HOME holding a byte that is not valid UTF-8 gives the bare folder name, as an unset HOME
  // does.
  setenv("HOME", "/home/\xFF", 1);
  EXPECT_EQ(Json::parse(call("default_download_dir", Json::object())->json), "Downloads");
  unsetenv("HOME");
  EXPECT_EQ(Json::parse(call("default_download_dir", Json::object())->json), "Downloads");
  if (old) setenv("HOME", saved.c_str(), 1);
}

TEST_F(Dispatcher, PromptChoicesHideThePromptAndHandOverTheLink) {
  // Choices match exactly: "Video", unknown and empty choices only hide the prompt.
  const struct {
    const char* choice;
    const char* accept_payload;  // nullptr: only hidden
  } cases[] = {
      {"options", R"({"audioOnly":false,"autoStart":false,"url":"https://v/1"})"},
      {"video", R"({"audioOnly":false,"autoStart":true,"url":"https://v/1"})"},
      {"audio", R"({"audioOnly":true,"autoStart":true,"url":"https://v/1"})"},
      {"Video", nullptr},
      {"ignore", nullptr},
      {"", nullptr},
  };
  // A fresh app per case keeps one choice's requests and events out of the next; assigning app_
  // makes call() dispatch to it.
  for (const auto& c : cases) {
    auto app = std::make_shared<shell::HeadlessApp>();
    auto main_window = app->add_window("main");
    auto prompt = app->add_window("clip-prompt");
    app_ = app;
    auto answer = call("clipboard_prompt_choice", Json{{"choice", c.choice}, {"url", "https://v/1"}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->json, "null") << c.choice;
    // Every choice hides the prompt, whether or not it hands the link on.
    EXPECT_EQ(prompt->requests(), std::vector<std::string>{"hide"}) << c.choice;
    const auto accepted = app->events_named("clipboard-accept");
    if (c.accept_payload) {
      ASSERT_EQ(accepted.size(), 1u) << c.choice;
      EXPECT_EQ(accepted[0].payload_json, c.accept_payload);
      // An accepted link brings the main window forward, in this order.
      EXPECT_EQ(main_window->requests(), (std::vector<std::string>{"unminimize", "show", "focus"}));
    } else {
      EXPECT_TRUE(accepted.empty()) << c.choice;
      EXPECT_TRUE(main_window->requests().empty()) << c.choice;
    }
  }
}

// With no main window the link is dropped: the prompt is hidden and no event is sent.
TEST_F(Dispatcher, AcceptWithoutMainWindowOnlyHidesThePrompt) {
  auto app = std::make_shared<shell::HeadlessApp>();
  auto prompt = app->add_window("clip-prompt");
  app_ = app;
  EXPECT_EQ(call("clipboard_prompt_choice", Json{{"choice", "options"}, {"url", "u"}})->json, "null");
  EXPECT_EQ(prompt->requests(), std::vector<std::string>{"hide"});
  EXPECT_TRUE(app->events().empty());
}

TEST_F(Dispatcher, MissingUrlLeavesTheWindowsAlone) {
  // The missing url is rejected before any window is asked for anything.
  rejection("clipboard_prompt_choice", Json{{"choice", "audio"}});
  EXPECT_TRUE(prompt_window_->requests().empty());
  EXPECT_TRUE(main_window_->requests().empty());
}

TEST_F(Dispatcher, CancelOfAnUnknownTaskAnswersItsError) {
  // A well-formed id with no running task gets the task error, not an argument error.
  EXPECT_EQ(rejection("cancel_task", Json{{"id", "dl-1-99"}}), "no running task with id dl-1-99");
}

// Commands that wait on helpers or disks answer from another thread; the quick ones answer on the
// caller's.
TEST_F(Dispatcher, CommandsThatWaitOnHelpersOrDisksAreAnsweredFromTheAsyncRuntime) {
  const auto missing = std::filesystem::temp_directory_path() / "tesmar-dispatcher-no-such-file.mp4";
  const struct {
    const char* command;
    Json payload;
    bool on_async_runtime;
    std::string answer;
  } cases[] = {
      {"start_download",
       {{"request", {{"url", "ftp://a"}, {"audioOnly", false}, {"outDir", "/tmp"}, {"useBrowserCookies", false}}}},
       true,
       "\"URL 必须以 https:// 或 http:// 开头\""},
      {"start_compress",
       {{"request",
         {{"input", missing.string()},
          {"outputDir", ""},
          {"codec", "av1"},
          {"quality", "low"},
          {"height", 0u},
          {"aspect", "original"},
          {"container", "mp4"}}}},
       true,
       Json("文件不存在: " + missing.string()).dump()},
      {"probe_media", {{"path", missing.string()}}, true, Json("文件不存在: " + missing.string()).dump()},
      {"default_download_dir", Json::object(), false, ""},
      {"cancel_task", {{"id", "dl-1-98"}}, false, "\"no running task with id dl-1-98\""},
  };
  for (const auto& c : cases) {
    // The resolver captures locals by reference, so each iteration waits for its answer before
    // they go out of scope.
    std::promise<std::thread::id> answered_on;
    shell::Invocation invocation{c.command, c.payload, "main", app_,
                                 std::make_shared<shell::Resolver>([&](bool, std::string json) {
                                   // An empty expected answer accepts any, as the default folder
                                   // depends on HOME.
                                   if (!c.answer.empty()) {
                                     EXPECT_EQ(json, c.answer) << c.command;
                                   }
                                   answered_on.set_value(std::this_thread::get_id());
                                 })};
    ASSERT_TRUE(invoke_handler(invocation));
    auto thread = answered_on.get_future();
    ASSERT_EQ(thread.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.command;
    // A thread other than the test's means the async runtime answered.
    EXPECT_EQ(thread.get() != std::this_thread::get_id(), c.on_async_runtime) << c.command;
  }
}

TEST_F(Dispatcher, MembersNoCommandReadsAreIgnored) {
  // Members the command does not read cause no error.
  EXPECT_EQ(call("set_clipboard_enabled", Json{{"enabled", true}, {"extra", Json::array()}})->json, "null");
}

}  // namespace
}  // namespace tesmar::app
