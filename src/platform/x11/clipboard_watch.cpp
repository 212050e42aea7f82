/*
 * Watches the X11 CLIPBOARD selection through XFixes owner-change events and reads its text as
 * UTF-8 from the new owner. X11ClipboardWatch owns one display connection and a hidden window,
 * which receives the events and holds the property the owner writes into. wait_for_change blocks
 * until the owner changes and records the time of that change. read_text then asks for the text as
 * of that time and takes it as one property value or, for a large text, as a series of INCR
 * pieces. Each wait for the owner is bounded by kOwnerAnswerTimeout.
 */
#include "platform/clipboard_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace tesmar::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer a request or to send the next piece of a large text.
constexpr std::chrono::milliseconds kOwnerAnswerTimeout{2000};

struct EventMatch {
  Window window;
  Atom property;
};

// Events of a transfer to our window: the owner's answer, or a new piece of a large text.
Bool is_transfer_event(Display*, XEvent* event, XPointer arg) {
  // Only a SelectionNotify for our window or a PropertyNotify on our transfer property matches, so
  // every other event stays queued for XNextEvent.
  const auto* match = reinterpret_cast<const EventMatch*>(arg);
  if (event->type == SelectionNotify) return static_cast<Bool>(event->xselection.requestor == match->window);
  if (event->type == PropertyNotify) {
    return static_cast<Bool>(event->xproperty.window == match->window && event->xproperty.atom == match->property);
  }
  return False;
}

class X11ClipboardWatch final : public ClipboardWatch {
 public:
  X11ClipboardWatch(Display* display, int xfixes_event_base)
      : display_(display),
        xfixes_event_base_(xfixes_event_base),
        clipboard_(XInternAtom(display, "CLIPBOARD", False)),
        utf8_string_(XInternAtom(display, "UTF8_STRING", False)),
        incr_(XInternAtom(display, "INCR", False)),
        property_(XInternAtom(display, "TESMAR_CLIPBOARD", False)) {
    // An unmapped 1x1 InputOnly window can still hold properties; PropertyChangeMask delivers the
    // PropertyNotify events that drive an INCR transfer.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attributes);
    // Without this registration XNextEvent in wait_for_change never sees an owner change; the
    // flush sends it before anyone waits.
    XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    XFlush(display_);
  }
  ~X11ClipboardWatch() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }
  X11ClipboardWatch(const X11ClipboardWatch&) = delete;
  X11ClipboardWatch& operator=(const X11ClipboardWatch&) = delete;

  bool wait_for_change() override {
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != xfixes_event_base_ + XFixesSelectionNotify) continue;  // leftovers of old transfers
      const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notify.selection != clipboard_) continue;
      // The timestamp of the change is passed to XConvertSelection in read_text instead of
      // CurrentTime.
      owner_time_ = notify.selection_timestamp;
      return true;
    }
  }

  std::optional<std::string> read_text() override {
    forget_old_transfer();
    // Asks the owner to write the text as UTF8_STRING into our property; no answer within the
    // timeout, or a None property (a refusal), means no text.
    XConvertSelection(display_, clipboard_, utf8_string_, property_, window_, owner_time_);
    XFlush(display_);
    XEvent answer;
    if (!wait_for(SelectionNotify, answer) || answer.xselection.property == None) return std::nullopt;

    std::string bytes;
    Atom type = None;
    if (!take_property(bytes, type)) return std::nullopt;
    // An INCR type means the first value only announced a large text; deleting it in take_property
    // has already told the owner to start sending pieces.
    if (type == incr_ && !receive_in_pieces(bytes)) {
      forget_old_transfer();
      return std::nullopt;
    }
    // Only the bytes before a first NUL are kept, and invalid UTF-8 is replaced rather than
    // rejected.
    if (const auto nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    return text::utf8_lossy(bytes);
  }

 private:
  // A large text comes as a series of property values, ended by an empty one.
  bool receive_in_pieces(std::string& bytes) {
    bytes.clear();
    for (;;) {
      XEvent event;
      do {
        if (!wait_for(PropertyNotify, event)) return false;
      } while (event.xproperty.state != PropertyNewValue);
      std::string piece;
      Atom type = None;
      if (!take_property(piece, type)) return false;
      if (piece.empty()) return true;
      // A text that would grow past kMaxClipboardTextBytes is given up on, and read_text then
      // drains what is left of it.
      if (bytes.size() + piece.size() > kMaxClipboardTextBytes) return false;
      bytes += piece;
    }
  }

  // Reads and deletes our property (deleting it asks the owner for the next piece).
  bool take_property(std::string& bytes, Atom& type) {
    int format = 0;
    unsigned long items = 0;
    unsigned long bytes_after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, and a quarter of the byte limit plus one always
    // covers the limit: a limit of 10 bytes asks for 3 units, which is 12 bytes.
    constexpr long kMaxLongs = static_cast<long>(kMaxClipboardTextBytes / 4 + 1);
    if (XGetWindowProperty(display_, window_, property_, 0, kMaxLongs, True, AnyPropertyType, &type, &format, &items,
                           &bytes_after, &data) != Success) {
      return false;
    }
    // Anything left unread means the value exceeded the limit. Text must come in 8-bit format,
    // where items is the byte count; the INCR announcement passes whatever its format.
    const bool fits = bytes_after == 0 && (format == 8 || type == incr_);
    if (fits && format == 8 && data != nullptr) bytes.assign(reinterpret_cast<const char*>(data), items);
    if (data != nullptr) XFree(data);
    return fits;
  }

  // Waits for the next event of a transfer, of the given type; false when the owner is silent.
  bool wait_for(int type, XEvent& out) {
    // The deadline is set on each call, so a long INCR transfer may take longer in total as long
    // as each piece arrives in time.
    const auto deadline = Clock::now() + kOwnerAnswerTimeout;
    EventMatch match{window_, property_};
    for (;;) {
      // Matching events of the other type are taken off the queue and dropped here.
      while (XCheckIfEvent(display_, &out, is_transfer_event, reinterpret_cast<XPointer>(&match)) != 0) {
        if (out.type == type) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      // Sleeps until the server sends something or the time runs out; the poll result is not
      // needed because the queue is checked again either way.
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      (void)poll(&connection, 1, static_cast<int>(left));
    }
  }

  // Pieces of a transfer given up on must not be taken for the next one.
  void forget_old_transfer() {
    XEvent stale;
    EventMatch match{window_, property_};
    while (XCheckIfEvent(display_, &stale, is_transfer_event, reinterpret_cast<XPointer>(&match)) != 0) {
    }
    XDeleteProperty(display_, window_, property_);
  }

  Display* display_;
  int xfixes_event_base_;
  Atom clipboard_;
  Atom utf8_string_;
  Atom incr_;
  Atom property_;
  Window window_ = 0;
  // Stays CurrentTime until the first change is seen.
  Time owner_time_ = CurrentTime;
};

}  // namespace

Result<std::unique_ptr<ClipboardWatch>> open_clipboard_watch() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    // WAYLAND_DISPLAY only decides the wording of the error.
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return fail(std::string(wayland != nullptr && *wayland != '\0'
                                ? "this Wayland session has no X11 display (DISPLAY is not set), so XWayland's "
                                  "clipboard cannot be reached"
                                : "there is no X11 display (DISPLAY is not set)"));
  }
  // From here on the connection must be closed on each failure, and on success the watch owns it.
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return fail("cannot connect to the X11 display " + std::string(name));
  int event_base = 0;
  int error_base = 0;
  if (XFixesQueryExtension(display, &event_base, &error_base) == 0) {
    XCloseDisplay(display);
    return fail("the X11 display " + std::string(name) + " lacks the XFixes extension");
  }
  return std::unique_ptr<ClipboardWatch>(std::make_unique<X11ClipboardWatch>(display, event_base));
}

}  // namespace tesmar::platform
