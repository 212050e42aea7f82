/*
 * Tests the window-event handler and the set-up hook against a headless shell that records each
 * request a window receives. A close request on a window labelled exactly "main" or "clip-prompt"
 * is prevented. Main is hidden and dropped from the taskbar when a notification area shows the
 * tray icon; otherwise it is put back on the taskbar and minimised. Clip-prompt is only hidden.
 * Theme changes re-choose the tray icon once per event, and set-up builds the tray, passes on its
 * build error and clears what a run of another boot left. Tests that run set-up point
 * XDG_DATA_HOME at a temporary folder, so their writes stay there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app_setup.h"
#include "platform/file_system.h"
#include "shell/headless/headless_app.h"
#include "support/private_home.h"
#include "support/scoped_test_env.h"
#include "tasks/leftover_record.h"
#include "tasks/task_folders.h"

namespace tesmar::app {
namespace {

using shell::WindowEvent;

// The set-up starts the desktop's services, which write into the home they find.
const auto* const kPrivateHome = ::testing::AddGlobalTestEnvironment(new testing::PrivateHome);

// The application with its tray icon, which a notification area shows or not.
std::shared_ptr<shell::HeadlessApp> app_with_tray_icon(bool shown) {
  auto app = std::make_shared<shell::HeadlessApp>();
  shell::TrayBuilder tray;
  tray.id = "tesmar";
  // The id "tesmar" is the one every later tray lookup in these tests uses.
  EXPECT_TRUE(app->build_tray(tray));
  // Only whether a notification area shows the icon changes how closing main behaves; having a
  // tray is not enough on its own.
  app->tray("tesmar")->set_shown_in_notification_area(shown);
  return app;
}

TEST(WindowEvents, CloseRequestsKeepTheTwoWindowsAndLetOthersGo) {
  struct Case {
    const char* label;
    bool prevented;
    std::vector<std::string> requests;
  } cases[] = {
      {"main", true, {"hide", "skip_taskbar true"}},
      {"clip-prompt", true, {"hide"}},
      {"Main", false, {}},
      {"main2", false, {}},
      {"CLIP-PROMPT", false, {}},
      {"settings", false, {}},
  };
  // Each case gets a fresh app and window, so the recorded requests hold only what this one close
  // produced. Labels are matched exactly: a case variant or a suffixed name is let close and gets
  // no request.
  for (const auto& c : cases) {
    auto app = app_with_tray_icon(true);
    auto window = app->add_window(c.label);
    // close_prevented starts false; the handler sets it to keep the window open, and the test
    // reads it back after the call.
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    on_window_event(app, *window, event);
    EXPECT_EQ(event.close_prevented, c.prevented) << c.label;
    EXPECT_EQ(window->requests(), c.requests) << c.label;
  }
}

// Hidden, the main window could only come back through the tray.
TEST(WindowEvents, WithoutANotificationAreaShowingTheIconClosingMainMinimisesItWithItsTaskbarButton) {
  struct Case {
    const char* tray;
    std::shared_ptr<shell::HeadlessApp> app;
  } cases[] = {
      {"no icon", std::make_shared<shell::HeadlessApp>()},
      {"an icon no notification area shows", app_with_tray_icon(false)},
  };
  // Neither case has a shown icon: one has no tray at all, the other a tray whose icon no area
  // shows. Main is put back on the taskbar before it is minimised, while clip-prompt is hidden
  // exactly as when the icon is shown.
  for (const auto& c : cases) {
    auto main = c.app->add_window("main");
    auto prompt = c.app->add_window("clip-prompt");
    for (auto* window : {main.get(), prompt.get()}) {
      WindowEvent event{WindowEvent::Kind::CloseRequested};
      on_window_event(c.app, *window, event);
      EXPECT_TRUE(event.close_prevented) << c.tray;
    }
    EXPECT_EQ(main->requests(), (std::vector<std::string>{"skip_taskbar false", "minimize"})) << c.tray;
    EXPECT_EQ(prompt->requests(), std::vector<std::string>{"hide"}) << c.tray;
  }
}

// A notification area may start or go away while the application runs: each close asks anew.
TEST(WindowEvents, EachCloseOfMainFollowsWhetherTheIconIsShownAtThatMoment) {
  auto app = app_with_tray_icon(false);
  auto main = app->add_window("main");
  // Three closes with the icon hidden, shown, then hidden again: the expected list is the three
  // request pairs in that order, so no earlier answer is reused.
  for (const bool shown : {false, true, false}) {
    app->tray("tesmar")->set_shown_in_notification_area(shown);
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    on_window_event(app, *main, event);
  }
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"skip_taskbar false", "minimize", "hide", "skip_taskbar true",
                                                        "skip_taskbar false", "minimize"}));
}

TEST(WindowEvents, AFailingRequestWhileClosingMainStillSendsTheNext) {
  struct Case {
    bool shown;
    const char* failing;
    std::vector<std::string> requests;
  } cases[] = {
      {true, "hide", {"hide", "skip_taskbar true"}},
      {false, "skip_taskbar", {"skip_taskbar false", "minimize"}},
  };
  // The failed request is still recorded, and the request after it is still sent. The close stays
  // prevented in both the shown path, where hide fails, and the minimise path, where skip_taskbar
  // fails.
  for (const auto& c : cases) {
    auto app = app_with_tray_icon(c.shown);
    auto window = app->add_window("main");
    window->fail_requests({c.failing});
    WindowEvent event{WindowEvent::Kind::CloseRequested};
    on_window_event(app, *window, event);
    EXPECT_TRUE(event.close_prevented) << c.failing;
    EXPECT_EQ(window->requests(), c.requests) << c.failing;
  }
}

TEST(WindowEvents, AThemeChangeRechoosesTheTrayIconOncePerReportingWindow) {
  // Set-up writes under XDG_DATA_HOME, so it is pointed at a temporary folder that goes away with
  // the test.
  const testing::TempDir data;
  const testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  auto app = std::make_shared<shell::HeadlessApp>();
  auto main = app->add_window("main");
  auto prompt = app->add_window("clip-prompt");
  // Set-up builds the tray before any event arrives. Both windows then report the change, so the
  // icon changes twice and main gets no request of its own.
  ASSERT_TRUE(setup_app(app));
  for (auto* window : {main.get(), prompt.get()}) {
    WindowEvent event{WindowEvent::Kind::ThemeChanged};
    on_window_event(app, *window, event);
  }
  EXPECT_EQ(app->tray("tesmar")->icon_changes().size(), 2U);
  EXPECT_TRUE(main->requests().empty());
}

TEST(SetupHook, BuildsTheTrayAndFailsWithTheTraysError) {
  const testing::TempDir data;
  const testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  auto app = std::make_shared<shell::HeadlessApp>();
  ASSERT_TRUE(setup_app(app));
  EXPECT_NE(app->tray("tesmar"), nullptr);

  // fail_tray_build makes building the tray fail with the given text; setup_app returns a failed
  // Status carrying that text unchanged.
  auto refusing = std::make_shared<shell::HeadlessApp>();
  refusing->fail_tray_build("no notification area");
  const Status setup = setup_app(refusing);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error(), "no notification area");
}

TEST(WindowEvents, OtherEventsChangeNoWindow) {
  auto app = std::make_shared<shell::HeadlessApp>();
  auto window = app->add_window("main");
  // With no set-up and no tray, a theme change touches no window. The Other kind neither prevents
  // a close nor sends a request.
  for (auto kind : {WindowEvent::Kind::ThemeChanged, WindowEvent::Kind::Other}) {
    WindowEvent event{kind};
    on_window_event(app, *window, event);
    EXPECT_FALSE(event.close_prevented);
  }
  EXPECT_TRUE(window->requests().empty());
}

// What a run of another boot left (a crash, the power gone) is removed soon after the start,
// without holding up the set-up.
TEST(SetupHook, RemovesWhatAnEndedRunLeft) {
  const testing::TempDir data;
  const testing::ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  const testing::TempDir out;
  // Stands for a partly written folder that a task left in its output folder.
  const std::filesystem::path staging = out.path() / ".tesmar-0123456789abcdef";
  std::filesystem::create_directory(staging);
  // own_stamp gives this run's stamp. Overwriting its boot field makes the record look as if it
  // were written during another boot, which is what marks the run as ended.
  auto of_another_boot = tasks::LeftoverRecord::own_stamp();
  ASSERT_TRUE(of_another_boot);
  of_another_boot->boot = "another boot";
  // Where the record for task "dl-1-1" is stored under the data folder.
  const std::filesystem::path record = data.path() / "app.tesmar.desktop" / "unfinished-tasks" / "dl-1-1.jsonl";
  {
    tasks::LeftoverRecord leftovers("dl-1-1", of_another_boot);
    leftovers.add_folder(staging, platform::folder_identity(staging).value());
    // The record is copied aside while the LeftoverRecord still lives, then renamed back after the
    // scope ends. This way it exists when set-up runs, whatever the destructor does with it.
    std::filesystem::copy_file(record, data.path() / "kept");
  }
  std::filesystem::rename(data.path() / "kept", record);

  ASSERT_TRUE(setup_app(std::make_shared<shell::HeadlessApp>()));
  // Removal happens in the background after setup_app returns. The test polls up to 500 times,
  // every 10 ms (about five seconds), for the record to vanish before checking both paths.
  for (int i = 0; i < 500 && std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
}  // namespace tesmar::app
