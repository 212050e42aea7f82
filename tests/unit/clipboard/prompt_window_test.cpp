/*
 * Checks how the clipboard prompt is placed and shown. prompt_position subtracts a scaled offset
 * from the bottom-right of a monitor's work area, and truncate_to_i32 truncates toward zero,
 * saturating at the int32 ends. is_foreground_fullscreen keeps the prompt away from full-screen
 * windows. show_clip_prompt positions and shows the clip-prompt window, schedules its hiding and
 * emits clipboard-url, waiting until the page listens and keeping only the newest link.
 * accept_clip_url hides the prompt, brings main forward and emits clipboard-accept. HeadlessApp
 * and HeadlessWindow record each request and event so the tests can compare exact sequences.
 */
#include "clipboard/prompt_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shell/headless/headless_app.h"

namespace tesmar::clipboard {
namespace {

using shell::ForegroundWindow;
using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalRect;

// The saturation bounds that out-of-range positions and truncations must hit.
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The work area equals the whole monitor, so positions follow from origin, size and scale alone.
Monitor monitor_with_work_area(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                               double scale) {
  Monitor monitor;
  monitor.position = {x, y};
  monitor.size = {width, height};
  monitor.work_area_position = {x, y};
  monitor.work_area_size = {width, height};
  monitor.scale_factor = scale;
  return monitor;
}

// Each corner is the work-area origin plus its size minus the scaled offset, but never left of or
// above the origin. At 1.25, 374 and 198 scale to 467.5 and 247.5, truncated to 467 and 247. A NaN
// scale gives a zero offset, an infinite one saturates and is clamped to the origin, a negative
// one moves the window past the right edge, and a sum past int32 saturates.
TEST(PromptPlacement, BottomRightOfTheWorkAreaAtEveryScale) {
  const struct Case {
    const char* name;
    Monitor monitor;
    PhysicalPosition corner;
  } cases[] = {
      {"scale 1.0", monitor_with_work_area(0, 0, 1920, 1040, 1.0), {1920 - 374, 1040 - 198}},
      {"scale 1.25, 17.5 truncated", monitor_with_work_area(0, 0, 2400, 1300, 1.25), {2400 - 467, 1300 - 247}},
      {"scale 1.5", monitor_with_work_area(0, 0, 2880, 1560, 1.5), {2880 - 561, 1560 - 297}},
      {"scale 2.0", monitor_with_work_area(0, 0, 3840, 2080, 2.0), {3840 - 748, 2080 - 396}},
      {"a work area that does not start at the origin",
       monitor_with_work_area(100, 30, 1820, 1010, 1.0),
       {100 + 1820 - 374, 30 + 1010 - 198}},
      {"a monitor left of the primary one", monitor_with_work_area(-1280, 0, 1280, 984, 1.0), {-374, 984 - 198}},
      {"a monitor above the primary one", monitor_with_work_area(0, -1080, 1920, 1080, 1.0), {1546, -198}},
      {"a work area narrower and lower than the window", monitor_with_work_area(50, 60, 300, 100, 1.0), {50, 60}},
      {"a work area of nothing", monitor_with_work_area(5, 6, 0, 0, 1.0), {5, 6}},
      {"a scale that is not a number", monitor_with_work_area(0, 0, 1920, 1080, std::nan("")), {1920, 1080}},
      {"an infinite scale", monitor_with_work_area(0, 0, 1920, 1080, INFINITY), {0, 0}},
      {"a negative scale", monitor_with_work_area(0, 0, 1920, 1080, -1.0), {1920 + 374, 1080 + 198}},
      {"a work area reaching past the largest coordinate",
       monitor_with_work_area(kMax - 10, kMax - 10, 4000, 4000, 1.0),
       {kMax, kMax}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prompt_position(c.monitor), c.corner) << c.name;
  }
}

// Truncation is toward zero, so -0.9 gives 0 and -17.5 gives -17. NaN gives 0, and anything at or
// beyond either end, infinities included, gives kMax or kMin.
TEST(PromptPlacement, TruncationTowardZeroSaturatesAtTheEnds) {
  const struct Case {
    double value;
    std::int32_t truncated;
  } cases[] = {
      {467.5, 467},  {-0.9, 0},        {-17.5, -17},      {std::nan(""), 0},    {1e12, kMax},
      {-1e12, kMin}, {INFINITY, kMax}, {-INFINITY, kMin}, {2147483647.9, kMax}, {-2147483648.9, kMin},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(truncate_to_i32(c.value), c.truncated) << c.value;
  }
}

TEST(ForegroundFullScreen, AWindowCoveringItsWholeMonitorOrMadeFullScreen) {
  // The monitor is a second one starting at x 1920, so a covering frame has to match this offset
  // and not the origin.
  const PhysicalRect monitor{{1920, 0}, {1920, 1080}};
  // Field order is visible, full-screen flag, frame, monitor; by default a visible window that is
  // not flagged full screen.
  const auto window = [&](PhysicalRect frame, bool visible = true, bool fullscreen = false) {
    return ForegroundWindow{visible, fullscreen, frame, monitor};
  };
  // A visible window counts when its frame covers the whole monitor or the window manager flags it
  // full screen. A missing monitor, no focused window or a failed query all count as not full
  // screen.
  const struct Case {
    const char* name;
    Result<std::optional<ForegroundWindow>> foreground;
    bool fullscreen;
  } cases[] = {
      {"exactly the monitor, also the second one", std::optional(window({{1920, 0}, {1920, 1080}})), true},
      {"larger than the monitor", std::optional(window({{1900, -20}, {1960, 1120}})), true},
      {"the work area only", std::optional(window({{1920, 0}, {1920, 1040}})), false},
      {"a pixel short on the left", std::optional(window({{1921, 0}, {1919, 1080}})), false},
      {"full screen by the window manager's word", std::optional(window({{1920, 0}, {800, 600}}, true, true)), true},
      {"covering but not visible", std::optional(window({{1920, 0}, {1920, 1080}}, false)), false},
      {"no monitor found", std::optional(ForegroundWindow{true, false, {{0, 0}, {1920, 1080}}, std::nullopt}), false},
      {"no focused window", std::optional<ForegroundWindow>(), false},
      {"the desktop cannot be asked", fail("no display"), false},
  };
  for (const Case& c : cases) {
    auto app = std::make_shared<shell::HeadlessApp>();
    app->set_foreground_window(c.foreground);
    EXPECT_EQ(is_foreground_fullscreen(app), c.fullscreen) << c.name;
  }
}

class ShowPromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag is process-wide; TearDown sets it back on so a test that turns it off cannot affect
    // later tests.
    clipboard_enabled_flag = true;
    prompt = app->add_window("clip-prompt");
    // Current monitor first, then primary; with both present the current one decides the position.
    prompt->set_monitors(std::optional(monitor_with_work_area(0, 0, 1280, 992, 1.0)),
                         std::optional(monitor_with_work_area(0, 0, 1920, 1040, 1.0)));
  }
  void TearDown() override { clipboard_enabled_flag = true; }
  std::vector<shell::RecordedEvent> offers() const { return app->events_named("clipboard-url"); }

  std::shared_ptr<shell::HeadlessApp> app = std::make_shared<shell::HeadlessApp>();
  std::shared_ptr<shell::HeadlessWindow> prompt;
};

TEST_F(ShowPromptTest, PlacesTheWindowSendsTheLinkAndShowsItUntilALittleAfterThePagesTimeout) {
  show_clip_prompt(app, "https://vimeo.com/1");
  // 906 and 794 are 1280 - 374 and 992 - 198 from the current monitor's work area.
  EXPECT_EQ(prompt->requests(), (std::vector<std::string>{"position 906 794", "show", "hide after 10000"}));
  // The window stays until after the page's own 8 s answer, so the page can reply before the
  // window is hidden.
  EXPECT_GT(PROMPT_UNANSWERED_HIDE_DELAY, std::chrono::seconds(8)) << "the page answers by itself after 8 s";
  ASSERT_EQ(offers().size(), 1U);
  EXPECT_EQ(offers()[0].payload_json, R"({"url":"https://vimeo.com/1"})");
}

TEST_F(ShowPromptTest, TheCurrentMonitorFailingSendsThePromptToThePrimaryOne) {
  // 1546 and 842 are 1920 - 374 and 1040 - 198 from the primary monitor.
  prompt->set_monitors(fail("no monitor query"), std::optional(monitor_with_work_area(0, 0, 1920, 1040, 1.0)));
  show_clip_prompt(app, "https://vimeo.com/1");
  EXPECT_EQ(prompt->requests(), (std::vector<std::string>{"position 1546 842", "show", "hide after 10000"}));
}

// With no monitor the position request is left out but the show, the hide and the event still
// happen. When the current query reports none, the primary is not consulted.
TEST_F(ShowPromptTest, NoMonitorToBeHadShowsThePromptWhereItWas) {
  const struct Case {
    const char* name;
    Result<std::optional<Monitor>> current;
    Result<std::optional<Monitor>> primary;
  } cases[] = {
      {"the current query reports none", std::optional<Monitor>(),
       std::optional(monitor_with_work_area(0, 0, 9, 9, 1))},
      {"both queries fail", fail("no current"), fail("no primary")},
      {"the primary query reports none", fail("no current"), std::optional<Monitor>()},
  };
  for (const Case& c : cases) {
    auto local = std::make_shared<shell::HeadlessApp>();
    auto window = local->add_window("clip-prompt");
    window->set_monitors(c.current, c.primary);
    show_clip_prompt(local, "https://vimeo.com/1");
    EXPECT_EQ(window->requests(), (std::vector<std::string>{"show", "hide after 10000"})) << c.name;
    EXPECT_EQ(local->events_named("clipboard-url").size(), 1U) << c.name;
  }
}

TEST_F(ShowPromptTest, FailedRequestsAndEmissionsAreSilent) {
  // Failing requests are still recorded, and neither they nor the failed emission stop the later
  // steps or throw.
  prompt->fail_requests({"position", "show", "hide"});
  app->set_emit_failure(true);
  show_clip_prompt(app, "https://vimeo.com/1");
  EXPECT_EQ(prompt->requests(), (std::vector<std::string>{"position 906 794", "show", "hide after 10000"}));
}

TEST_F(ShowPromptTest, NothingHappensWhileWatchingIsOffOrAFullScreenWindowHasTheFocus) {
  // Watching off suppresses the first link, and a focused window flagged full screen suppresses
  // the second.
  clipboard_enabled_flag = false;
  show_clip_prompt(app, "https://vimeo.com/1");
  clipboard_enabled_flag = true;
  app->set_foreground_window(std::optional(ForegroundWindow{true, true, {{0, 0}, {10, 10}}, std::nullopt}));
  show_clip_prompt(app, "https://vimeo.com/2");
  EXPECT_TRUE(prompt->requests().empty());
  EXPECT_TRUE(offers().empty());
}

TEST_F(ShowPromptTest, ALinkCopiedWhileThePageStillLoadsIsOfferedOnceItListensTheNewestOnly) {
  // Until the page listens, the link is held; a second link replaces the first.
  prompt->page_not_listening("clipboard-url");
  show_clip_prompt(app, "https://vimeo.com/1");
  show_clip_prompt(app, "https://vimeo.com/2");
  EXPECT_TRUE(prompt->requests().empty()) << "no window without a page that shows the link";
  EXPECT_TRUE(offers().empty());

  // Listening replays the held link: positioning, showing, the scheduled hide and one event with
  // the newer link.
  prompt->page_listens("clipboard-url");
  EXPECT_EQ(prompt->requests(), (std::vector<std::string>{"position 906 794", "show", "hide after 10000"}));
  ASSERT_EQ(offers().size(), 1U);
  EXPECT_EQ(offers()[0].payload_json, R"({"url":"https://vimeo.com/2"})");
}

TEST_F(ShowPromptTest, WatchingSwitchedOffBeforeThePageListensOffersNothing) {
  prompt->page_not_listening("clipboard-url");
  show_clip_prompt(app, "https://vimeo.com/1");
  // The flag is read again when the page starts listening, so the held link is thrown away.
  clipboard_enabled_flag = false;
  prompt->page_listens("clipboard-url");
  EXPECT_TRUE(prompt->requests().empty());
  EXPECT_TRUE(offers().empty());
}

TEST(ShowPrompt, WithoutThePromptWindowNothingIsSent) {
  auto app = std::make_shared<shell::HeadlessApp>();
  show_clip_prompt(app, "https://vimeo.com/1");
  // Without a clip-prompt window nothing is emitted at all, not even the clipboard-url event.
  EXPECT_TRUE(app->events().empty());
}

TEST(PromptPayloads, JsonOfBothEvents) {
  // Quotes and backslashes are escaped, non-ASCII text stays as raw UTF-8, and accept payload keys
  // come in alphabetical order.
  EXPECT_EQ(serialize_clipboard_url_payload("https://vimeo.com/1?a=\"b\"&c=\\"),
            R"({"url":"https://vimeo.com/1?a=\"b\"&c=\\"})");
  EXPECT_EQ(serialize_clipboard_url_payload("https://b23.tv/视频"), R"({"url":"https://b23.tv/视频"})");
  EXPECT_EQ(serialize_clipboard_accept_payload("https://vimeo.com/1", true, false),
            R"({"audioOnly":true,"autoStart":false,"url":"https://vimeo.com/1"})");
  EXPECT_EQ(serialize_clipboard_accept_payload("", false, true), R"({"audioOnly":false,"autoStart":true,"url":""})");
}

TEST(AcceptLink, HidesThePromptTellsTheMainPageAndBringsMainForwardWithoutItsTaskbarButton) {
  auto app = std::make_shared<shell::HeadlessApp>();
  auto prompt = app->add_window("clip-prompt");
  auto main = app->add_window("main");
  // The arguments map to audioOnly false and autoStart true, in the same order as the accept
  // payload.
  accept_clip_url(app, "https://vimeo.com/1", false, true);
  EXPECT_EQ(prompt->requests(), std::vector<std::string>{"hide"});
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  ASSERT_EQ(app->events_named("clipboard-accept").size(), 1U);
}

TEST(AcceptLink, AnAnswerGivenWhileTheMainPageStillLoadsReachesItOnceItListens) {
  auto app = std::make_shared<shell::HeadlessApp>();
  auto prompt = app->add_window("clip-prompt");
  auto main = app->add_window("main");
  // The accept event is held until main listens, while the window requests go out at once.
  main->page_not_listening("clipboard-accept");
  accept_clip_url(app, "https://vimeo.com/1", true, true);
  EXPECT_EQ(prompt->requests(), std::vector<std::string>{"hide"});
  EXPECT_EQ(main->requests(), (std::vector<std::string>{"unminimize", "show", "focus"}));
  EXPECT_TRUE(app->events_named("clipboard-accept").empty());

  main->page_listens("clipboard-accept");
  const auto accepted = app->events_named("clipboard-accept");
  ASSERT_EQ(accepted.size(), 1U);
  EXPECT_EQ(accepted[0].payload_json, R"({"audioOnly":true,"autoStart":true,"url":"https://vimeo.com/1"})");
}

}  // namespace
}  // namespace tesmar::clipboard
