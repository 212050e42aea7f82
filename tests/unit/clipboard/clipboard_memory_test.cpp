/*
 * Exercises admit_clipboard_text, which decides whether a copied text yields a link to offer,
 * against a ClipboardMemory that holds the last seen text and the time of the last offer. Times
 * are offsets from a fixed start, so the tests control the clock. A repeat of the remembered text
 * is not offered, and a link less than 400 ms after the last offered one is dropped. A throwing
 * update marks a memory slot, which turns off the check that slot drives. The last test follows
 * on_clipboard_text through the UI thread to an emitted clipboard-url event on a headless app.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "clipboard/clipboard_watcher.h"
#include "shell/headless/headless_app.h"

namespace tesmar::clipboard {
namespace {

using std::chrono::milliseconds;

class ClipboardMemoryTest : public ::testing::Test {
 protected:
  // Passes start plus the offset as the current time; watching is on unless a test says otherwise.
  std::optional<std::string> copy(const std::string& text, milliseconds at, bool enabled = true) {
    return admit_clipboard_text(memory, text, enabled, start + at);
  }
  // The slot is only reachable through with(), whose result is dereferenced here.
  std::string remembered() {
    return *memory.last_text.with([](std::string& last) { return last; });
  }
  // An exception thrown inside with() is what leaves a slot marked; EXPECT_THROW also checks that
  // the exception reaches the caller.
  static void mark(auto& value) {
    EXPECT_THROW((void)value.with([](auto&) -> bool { throw std::runtime_error("failed mid-update"); }),
                 std::runtime_error);
  }

  ClipboardMemory memory;
  // Starting at 100 s keeps every tested time well clear of zero.
  MonotonicTime start{std::chrono::seconds(100)};
};

TEST_F(ClipboardMemoryTest, ALinkIsOfferedOnceWhileItStaysTheLastText) {
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(0)), "https://vimeo.com/1");
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(2000)), std::nullopt);
  // The plain text replaces the remembered one, so the link copied again at 4000 ms is no longer a
  // repeat and is 4000 ms past the last offer.
  EXPECT_EQ(copy("other text", milliseconds(3000)), std::nullopt);
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(4000)), "https://vimeo.com/1");
}

// Trace: a at 0 is offered; b at 399 is dropped but remembered, so b at 900 is a repeat; a at 1000
// is new and 1000 ms past the last offer; b at 1400 is exactly 400 ms after a, which is allowed; a
// at 1800 is 400 ms after b.
TEST_F(ClipboardMemoryTest, LinksLessThan400MsAfterTheLastOfferedOneAreDropped) {
  const struct Step {
    const char* text;
    int at_ms;
    bool offered;
  } steps[] = {
      {"https://vimeo.com/a", 0, true},    {"https://vimeo.com/b", 399, false},  // dropped, yet remembered
      {"https://vimeo.com/b", 900, false},                                       // a repeat of the remembered text
      {"https://vimeo.com/a", 1000, true}, {"https://vimeo.com/b", 1400, true},  // exactly 400 ms later
      {"https://vimeo.com/a", 1800, true},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(copy(step.text, milliseconds(step.at_ms)).has_value(), step.offered) << step.text << " " << step.at_ms;
  }
}

TEST_F(ClipboardMemoryTest, ALinkThatMayNotBeOfferedIsRememberedButDoesNotStartTheInterval) {
  // Contains a site keyword, but its backslash and user information make it unofferable; it is
  // remembered yet sets no offer time, which is why the link at 200 ms is still offered.
  const std::string spoof = "http://www.youtube.com\\watch-v-x@127.0.0.1:8080/watch.html";
  EXPECT_EQ(copy(spoof, milliseconds(0)), std::nullopt);
  EXPECT_EQ(remembered(), spoof);
  // The spoof is the first supported link in this text, and since it cannot be offered, the later
  // vimeo link is not tried.
  EXPECT_EQ(copy("look: " + spoof + " and https://vimeo.com/2", milliseconds(100)), std::nullopt)
      << "the first supported link decides";
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(200)), "https://vimeo.com/1");
}

TEST_F(ClipboardMemoryTest, TextsWithoutALinkAreRememberedButDoNotStartTheInterval) {
  EXPECT_EQ(copy("no link", milliseconds(0)), std::nullopt);
  EXPECT_EQ(remembered(), "no link");
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(10)), "https://vimeo.com/1");
  // Nothing is offered, and the empty text leaves the remembered link in place.
  EXPECT_EQ(copy("", milliseconds(2000)), std::nullopt);
  EXPECT_EQ(remembered(), "https://vimeo.com/1") << "an empty clipboard is not remembered";
}

TEST_F(ClipboardMemoryTest, WhileWatchingIsOffNothingIsOfferedOrRemembered) {
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(0)), "https://vimeo.com/1");
  // With watching off, the link is neither offered nor remembered, so the memory still holds the
  // first link.
  EXPECT_EQ(copy("https://vimeo.com/2", milliseconds(1000), false), std::nullopt);
  EXPECT_EQ(remembered(), "https://vimeo.com/1");
  // Back on: compared with what was remembered before watching went off.
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(2000)), std::nullopt);
  EXPECT_EQ(copy("https://vimeo.com/2", milliseconds(3000)), "https://vimeo.com/2");
}

TEST_F(ClipboardMemoryTest, TheTextPrimedAtStartIsNeverOffered) {
  // Priming sets the remembered text, so copying the same link right after start counts as a
  // repeat.
  prime_clipboard_memory(memory, "https://vimeo.com/at-start");
  EXPECT_EQ(copy("https://vimeo.com/at-start", milliseconds(0)), std::nullopt);
  EXPECT_EQ(copy("https://vimeo.com/new", milliseconds(1000)), "https://vimeo.com/new");
}

TEST_F(ClipboardMemoryTest, AMarkedTextMemoryIgnoresEveryTextAndTheStartText) {
  // A marked text slot stays marked after priming, and no text gets through, not even a new link.
  mark(memory.last_text);
  prime_clipboard_memory(memory, "anything");
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(0)), std::nullopt);
  EXPECT_EQ(copy("https://vimeo.com/2", milliseconds(1000)), std::nullopt);
  EXPECT_TRUE(memory.last_text.marked());
}

TEST_F(ClipboardMemoryTest, AMarkedPromptTimeSkipsTheIntervalTest) {
  // With the offer time marked, two links 1 ms apart are both offered because the 400 ms test is
  // skipped.
  mark(memory.last_prompt);
  EXPECT_EQ(copy("https://vimeo.com/1", milliseconds(0)), "https://vimeo.com/1");
  EXPECT_EQ(copy("https://vimeo.com/2", milliseconds(1)), "https://vimeo.com/2");
}

TEST(ClipboardHandOff, AnAdmittedLinkShowsThePromptOnTheUiThread) {
  // The process-wide memory: the texts are unique to this test.
  auto app = std::make_shared<shell::HeadlessApp>();
  auto prompt = app->add_window("clip-prompt");
  // The event appears only after drain_ui_thread; the prompt is shown and a hide is scheduled
  // 10000 ms later.
  on_clipboard_text(app, "first https://www.tiktok.com/@a/video/1 unique-to-hand-off-test");
  app->drain_ui_thread();
  ASSERT_EQ(app->events_named("clipboard-url").size(), 1U);
  EXPECT_EQ(app->events_named("clipboard-url")[0].payload_json, R"({"url":"https://www.tiktok.com/@a/video/1"})");
  EXPECT_EQ(prompt->requests(), (std::vector<std::string>{"show", "hide after 10000"}));

  // The same text is now the remembered one in the shared memory, so nothing new is emitted.
  on_clipboard_text(app, "first https://www.tiktok.com/@a/video/1 unique-to-hand-off-test");
  app->drain_ui_thread();
  EXPECT_EQ(app->events_named("clipboard-url").size(), 1U) << "a repeat is not handed over";
}

}  // namespace
}  // namespace tesmar::clipboard
