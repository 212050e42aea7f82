// The clipboard as the listener thread reads it, on a private X server, with owners that answer
// at once, in pieces, never, or die halfway.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/clipboard_watch.h"
#include "platform/process.h"
#include "support/scoped_test_env.h"

// Last: Xlib's macros (None, Status, Bool) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tesmar::platform {
namespace {

using std::chrono::milliseconds;

// An X server of the test's own, on a display number it picks itself.
class PrivateDisplay {
 public:
  // Xvfb with -displayfd 1 picks a free display number itself and writes it to its stdout, ended
  // by a newline, once it is ready; TCP is off, so only the local socket serves.
  PrivateDisplay() {
    ProcessCommand command;
    command.program = "/usr/bin/Xvfb";
    command.args = {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"};
    command.pipe_stdout = true;
    command.pipe_stderr = true;
    auto started = spawn_process(command);
    if (!started) throw std::runtime_error(started.error());
    server_ = std::move(*started);
    auto out = server_.take_stdout();
    std::string number;
    char c = 0;
    // Reading blocks until the server writes its number, then stops at the newline, at end of
    // output or on a read failure.
    for (auto got = out->read(&c, 1); got && *got == 1 && c != '\n'; got = out->read(&c, 1)) number += c;
    name_ = ":" + number;
  }
  ~PrivateDisplay() { (void)server_.terminate(); }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  ChildProcess server_;
  std::string name_;
};

// Another program that owns the CLIPBOARD and answers requests for UTF8_STRING its own way.
class ClipboardOwner {
 public:
  // AtOnce puts the whole text in one property; InPieces sends it by the INCR protocol;
  // DiesHalfway drops its connection after the first piece; Never ignores requests; WithoutText
  // refuses every conversion.
  enum class Manner { AtOnce, InPieces, DiesHalfway, Never, WithoutText };

  ClipboardOwner(const std::string& display, std::string text, Manner manner)
      : text_(std::move(text)), manner_(manner), display_(XOpenDisplay(display.c_str())) {
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
    utf8_ = XInternAtom(display_, "UTF8_STRING", False);
    incr_ = XInternAtom(display_, "INCR", False);
    // XSync makes sure the server has given ownership to this window before the constructor
    // returns, so the reader's next request reaches this owner.
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    XSync(display_, False);
    // From here on, display_ is used only on this thread, until the destructor joins it and then
    // closes the connection.
    server_ = std::thread([this] { serve(); });
  }
  ~ClipboardOwner() {
    stop_ = true;
    server_.join();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

 private:
  static constexpr std::size_t kPiece = 64 * 1024;

  void serve() {
    while (!stop_ && display_ != nullptr) {
      // XPending comes first because Xlib may already hold queued events that poll would not see;
      // the 20 ms timeout makes the loop check stop_ regularly.
      if (XPending(display_) == 0) {
        pollfd connection{ConnectionNumber(display_), POLLIN, 0};
        (void)poll(&connection, 1, 20);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
      // In INCR, the requestor deletes the property after reading each piece, and that deletion
      // asks for the next one.
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete && sending_) send_next_piece();
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    if (manner_ == Manner::Never) return;
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // A property of None tells the requestor that the conversion failed; this holds for
    // WithoutText and for any target other than UTF8_STRING.
    reply.property = manner_ == Manner::WithoutText || request.target != utf8_ ? None : request.property;
    if (reply.property != None && manner_ == Manner::AtOnce) {
      XChangeProperty(display_, request.requestor, request.property, utf8_, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text_.data()), static_cast<int>(text_.size()));
    } else if (reply.property != None) {
      // Starts INCR: watches the requestor's window for property deletions and announces the total
      // size as one 32-bit item, which Xlib takes as a long.
      XSelectInput(display_, request.requestor, PropertyChangeMask);
      const long size = static_cast<long>(text_.size());
      XChangeProperty(display_, request.requestor, request.property, incr_, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&size), 1);
      requestor_ = request.requestor;
      property_ = request.property;
      sent_ = 0;
      sending_ = true;
    }
    XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  void send_next_piece() {
    // The first piece goes out when the INCR property is deleted; the deletion after it closes the
    // connection, and the null display_ ends serve() and stops the destructor from closing it
    // again.
    if (manner_ == Manner::DiesHalfway && sent_ > 0) {
      XCloseDisplay(std::exchange(display_, nullptr));
      return;
    }
    // Once sent_ reaches the text's size, size is 0 and the empty property ends the transfer: a
    // text of a little over 5 MiB goes in 80 full pieces, one partial piece and then the empty
    // one.
    const std::size_t size = std::min(kPiece, text_.size() - sent_);
    XChangeProperty(display_, requestor_, property_, utf8_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text_.data() + sent_), static_cast<int>(size));
    XFlush(display_);
    sent_ += size;
    if (size == 0) sending_ = false;  // the empty piece ends the transfer
  }

  std::string text_;
  Manner manner_;
  Display* display_;
  Window window_ = 0;
  Atom clipboard_ = None;
  Atom utf8_ = None;
  Atom incr_ = None;
  Window requestor_ = 0;
  Atom property_ = None;
  std::size_t sent_ = 0;
  bool sending_ = false;
  // Atomic because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  std::thread server_;
};

class ClipboardWatchTest : public ::testing::Test {
 protected:
  std::unique_ptr<ClipboardWatch> open() {
    auto watch = open_clipboard_watch();
    if (!watch) ADD_FAILURE() << watch.error();
    return watch ? std::move(*watch) : nullptr;
  }

  PrivateDisplay display;
  // Declared after display so that the server and its name exist first; members are destroyed in
  // reverse order, so DISPLAY is restored before Xvfb is stopped.
  testing::ScopedEnv display_name{"DISPLAY", display.name()};
};

TEST_F(ClipboardWatchTest, ReadsTheTextAnotherProgramCopied) {
  auto watch = open();
  const ClipboardOwner owner(display.name(), "看这个 https://b23.tv/abc", ClipboardOwner::Manner::AtOnce);
  EXPECT_EQ(watch->read_text(), "看这个 https://b23.tv/abc");
}

TEST_F(ClipboardWatchTest, ATextOfSeveralMegabytesArrivesInPieces) {
  std::string big;
  while (big.size() < 5 * 1024 * 1024) big += "lorem ipsum dolor sit amet " + std::to_string(big.size()) + "\n";
  big += "https://vimeo.com/at-the-end";
  auto watch = open();
  const ClipboardOwner owner(display.name(), big, ClipboardOwner::Manner::InPieces);
  const auto text = watch->read_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), big.size());
  EXPECT_TRUE(*text == big);
}

TEST_F(ClipboardWatchTest, TheTextEndsAtItsFirstNulAndInvalidBytesBecomeReplacementCharacters) {
  auto watch = open();
  using namespace std::string_literals;
  // The s literal keeps the NUL and what follows it. FF becomes one U+FFFD, C3 cut short by "("
  // becomes another, and the URL after the NUL is dropped.
  const ClipboardOwner owner(display.name(), "ab\xff\xc3(c\0https://vimeo.com/hidden"s, ClipboardOwner::Manner::AtOnce);
  EXPECT_EQ(watch->read_text(), "ab\uFFFD\uFFFD(c");
}

TEST_F(ClipboardWatchTest, AClipboardWithoutTextGivesNothing) {
  auto watch = open();
  const ClipboardOwner owner(display.name(), "", ClipboardOwner::Manner::WithoutText);
  EXPECT_EQ(watch->read_text(), std::nullopt);
}

TEST_F(ClipboardWatchTest, AnOwnerThatNeverAnswersOrDiesHalfwayGivesNothingAndTheNextTextIsReadAgain) {
  auto watch = open();
  // 300 KiB needs several 64 KiB pieces, so an owner dying after the first one leaves the transfer
  // unfinished.
  std::string big(300 * 1024, 'x');
  for (const auto manner : {ClipboardOwner::Manner::Never, ClipboardOwner::Manner::DiesHalfway}) {
    {
      const ClipboardOwner silent(display.name(), big, manner);
      EXPECT_EQ(watch->read_text(), std::nullopt);
    }
    const ClipboardOwner next(display.name(), "https://vimeo.com/next", ClipboardOwner::Manner::AtOnce);
    EXPECT_EQ(watch->read_text(), "https://vimeo.com/next");
  }
}

TEST_F(ClipboardWatchTest, EveryNewOwnerIsANewChange) {
  auto watch = open();
  std::promise<void> changed;
  auto noticed = changed.get_future();
  std::thread waiter([&] {
    if (watch->wait_for_change()) changed.set_value();
  });
  const ClipboardOwner owner(display.name(), "https://vimeo.com/1", ClipboardOwner::Manner::AtOnce);
  const bool in_time = noticed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(in_time);
  // _Exit skips join and the destructors, which would wait forever on the blocked waiter.
  if (!in_time) std::_Exit(1);  // the waiter would block forever
  waiter.join();
  EXPECT_EQ(watch->read_text(), "https://vimeo.com/1");
}

TEST(ClipboardWatch, WithoutAnX11DisplayItSaysWhy) {
  const struct Case {
    std::optional<std::string> wayland;
    const char* says;
  } cases[] = {
      {std::nullopt, "there is no X11 display (DISPLAY is not set)"},
      {"wayland-0",
       "this Wayland session has no X11 display (DISPLAY is not set), so XWayland's clipboard cannot be "
       "reached"},
  };
  for (const Case& c : cases) {
    // DISPLAY is unset in each case, and WAYLAND_DISPLAY alone chooses the message.
    const testing::ScopedEnv no_display("DISPLAY", std::nullopt);
    const testing::ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    auto watch = open_clipboard_watch();
    ASSERT_FALSE(watch);
    EXPECT_EQ(watch.error(), c.says);
  }
  // A display number at which the test expects no server, so the connection fails.
  const testing::ScopedEnv gone("DISPLAY", ":4999");
  auto watch = open_clipboard_watch();
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error(), "cannot connect to the X11 display :4999");
}

}  // namespace
}  // namespace tesmar::platform
