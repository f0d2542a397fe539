// The clipboard through xclip, against the X server's real CLIPBOARD selection.
// gtest before Xlib: Xlib's macros (None, Bool...) would break gtest's templates.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
// clang-format on

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/x11/xclip_clipboard.hpp"
#include "support.hpp"

using namespace velto;
using namespace velto::x11test;
using velto::x11::ClipboardSnapshotData;
using velto::x11::XclipClipboard;

namespace {

XclipClipboard make_clipboard(std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
  return XclipClipboard("", {.read_timeout = timeout, .write_timeout = timeout, .snapshot_budget = timeout * 2});
}

std::string xclip_out(const std::string& target) {
  return sh("timeout 3 xclip -selection clipboard -o -t '" + target + "' 2>/dev/null");
}

// Takes the CLIPBOARD selection and never answers a request for it.
struct SilentOwner {
  Display* display = XOpenDisplay(nullptr);
  SilentOwner() {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False), w, CurrentTime);
    XSync(display, False);
  }
  ~SilentOwner() { XCloseDisplay(display); }
};

}  // namespace

TEST(Clipboard, TextRoundTripsByteForByte) {
  auto clipboard = make_clipboard();
  const std::string big(300 * 1024, 'x');
  for (const std::string& text :
       {std::string("hello"), std::string("Grüße, 日本語 — ✓ 🎉"), std::string("line one\nline two\n"),
        std::string("tabs\tand\r\ncrlf"), std::string("  spaced  "), big}) {
    ASSERT_TRUE(clipboard.write_text(text).has_value());
    auto back = clipboard.read_text();
    ASSERT_TRUE(back.has_value()) << text.substr(0, 40);
    EXPECT_EQ(*back, text) << text.substr(0, 40);
  }
}

TEST(Clipboard, OtherProgramsReadWhatWasWritten) {
  auto clipboard = make_clipboard();
  ASSERT_TRUE(clipboard.write_text("čaj über façade").has_value());
  EXPECT_EQ(xclip_out("UTF8_STRING"), "čaj über façade");
}

TEST(Clipboard, NoTextWhenTheClipboardHoldsNoUsableText) {
  auto clipboard = make_clipboard();
  // Nobody owns the clipboard.
  {
    SilentOwner owner;  // taking and dropping ownership leaves no owner behind
  }
  pause_ms(50);
  EXPECT_FALSE(clipboard.read_text().has_value());
  // An image: its bytes are not UTF-8 text.
  sh("convert -size 8x8 xc:red png:- | xclip -selection clipboard -i -t image/png >/dev/null 2>&1");
  EXPECT_FALSE(clipboard.read_text().has_value());
}

TEST(Clipboard, SnapshotRestoresAnImage) {
  auto clipboard = make_clipboard();
  sh("convert -size 16x16 xc:blue png:- | xclip -selection clipboard -i -t image/png >/dev/null 2>&1");
  const std::string png = xclip_out("image/png");
  ASSERT_GT(png.size(), 8u);
  auto snapshot = clipboard.snapshot();
  ASSERT_EQ(snapshot->state, ClipboardSnapshotData::State::Saved);
  ASSERT_TRUE(clipboard.write_text("marker").has_value());
  ASSERT_TRUE(clipboard.restore(*snapshot).has_value());
  EXPECT_EQ(xclip_out("image/png"), png);
  EXPECT_NE(xclip_out("TARGETS").find("image/png"), std::string::npos);
  // Someone else copying afterwards takes the clipboard over as usual.
  ASSERT_TRUE(clipboard.write_text("later").has_value());
  EXPECT_EQ(clipboard.read_text().value_or(""), "later");
}

TEST(Clipboard, SnapshotOfAGtkCopyKeepsEveryFormat) {
  Child zenity({"zenity", "--entry", "--entry-text=ünïcode copy"});
  auto window = zenity.window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(focus(window));
  ASSERT_EQ(copy_out_of_focused_field(), "ünïcode copy");
  const std::string targets = xclip_out("TARGETS");
  auto clipboard = make_clipboard();
  auto snapshot = clipboard.snapshot();
  ASSERT_EQ(snapshot->state, ClipboardSnapshotData::State::Saved);
  EXPECT_GE(snapshot->formats.size(), 2u);
  ASSERT_TRUE(clipboard.write_text("marker").has_value());
  zenity.stop();  // the original owner is gone; only the restored copy remains
  ASSERT_TRUE(clipboard.restore(*snapshot).has_value());
  EXPECT_EQ(clipboard.read_text().value_or(""), "ünïcode copy");
  EXPECT_EQ(xclip_out("text/plain;charset=utf-8"),
            targets.find("text/plain;charset=utf-8") != std::string::npos ? "ünïcode copy" : "");
}

TEST(Clipboard, EmptyClipboardIsRestoredEmpty) {
  auto clipboard = make_clipboard();
  { SilentOwner owner; }
  pause_ms(50);
  auto snapshot = clipboard.snapshot();
  EXPECT_EQ(snapshot->state, ClipboardSnapshotData::State::Empty);
  ASSERT_TRUE(clipboard.write_text("marker").has_value());
  ASSERT_TRUE(clipboard.restore(*snapshot).has_value());
  EXPECT_FALSE(clipboard.read_text().has_value());
}

TEST(Clipboard, AnOwnerThatNeverAnswersCostsOnlyTheTimeout) {
  auto clipboard = make_clipboard(std::chrono::milliseconds(400));
  SilentOwner owner;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(clipboard.read_text().has_value());
  auto snapshot = clipboard.snapshot();
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(snapshot->state, ClipboardSnapshotData::State::Unreadable);
  EXPECT_LT(spent, std::chrono::milliseconds(2000));
  // Restoring what could not be read leaves the clipboard alone.
  EXPECT_TRUE(clipboard.restore(*snapshot).has_value());
  // Writing still works: the new text replaces the silent owner.
  ASSERT_TRUE(clipboard.write_text("after").has_value());
  EXPECT_EQ(clipboard.read_text().value_or(""), "after");
}

TEST(Clipboard, ALargeImageComesBackWhole) {
  // Large enough that its owner hands it over in pieces.
  sh("convert -size 700x700 plasma:fractal png:- > /tmp/velto-big.png 2>/dev/null");
  sh("xclip -selection clipboard -i -t image/png /tmp/velto-big.png >/dev/null 2>&1");
  const std::string png = sh("cat /tmp/velto-big.png");
  ASSERT_GT(png.size(), 300u * 1024);
  auto clipboard = make_clipboard();
  auto snapshot = clipboard.snapshot();
  ASSERT_EQ(snapshot->state, ClipboardSnapshotData::State::Saved);
  ASSERT_TRUE(clipboard.write_text("marker").has_value());
  ASSERT_TRUE(clipboard.restore(*snapshot).has_value());
  EXPECT_EQ(xclip_out("image/png"), png);
}

// Another client takes the clipboard and the saved clipboard is restored at
// once, before the restoring thread has seen that it lost the selection: the
// news of the old loss must not empty the clipboard it now serves again.
TEST(Clipboard, ARestoreRightAfterLosingTheSelectionKeepsServing) {
  auto clipboard = make_clipboard();
  ClipboardSnapshotData saved;
  saved.state = ClipboardSnapshotData::State::Saved;
  saved.formats.push_back({"UTF8_STRING", "UTF8_STRING", 8, "saved ✓"});
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(clipboard.restore(saved).has_value());
    { SilentOwner taker; }  // takes the selection, then leaves
    ASSERT_TRUE(clipboard.restore(saved).has_value());
    ASSERT_EQ(xclip_out("UTF8_STRING"), "saved ✓") << "round " << round;
  }
}

TEST(Clipboard, AKilledXclipIsAFailedWriteAndALateOwnerSpoilsNoLaterSnapshot) {
  // An xclip killed as it starts: the write fails, the old text stays.
  const std::string killed = "/tmp/velto-killed-xclip-" + std::to_string(::getpid());
  std::ofstream(killed) << "#!/bin/sh\nkill -9 $$\n";
  std::filesystem::permissions(killed, std::filesystem::perms::owner_all);
  XclipClipboard broken("", {.xclip = killed});
  auto clipboard = make_clipboard(std::chrono::milliseconds(400));
  ASSERT_TRUE(clipboard.write_text("before").has_value());
  const auto written = broken.write_text("after");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "xclip was killed before it took the clipboard");
  EXPECT_EQ(clipboard.read_text().value_or(""), "before");
  std::remove(killed.c_str());

  // An owner that answers only after the snapshot gave up: the next
  // snapshot reads the clipboard whole.
  const std::string file = "/tmp/velto-late-owner-" + std::to_string(::getpid());
  std::ofstream(file) << "late owner";
  Child owner({"xclip", "-quiet", "-selection", "clipboard", "-i", file});
  ASSERT_TRUE(wait_until([] { return xclip_out("UTF8_STRING") == "late owner"; }));
  ::kill(owner.pid(), SIGSTOP);
  EXPECT_EQ(clipboard.snapshot()->state, ClipboardSnapshotData::State::Unreadable);
  ::kill(owner.pid(), SIGCONT);
  pause_ms(300);
  for (int i = 0; i < 2; ++i) {
    auto snapshot = clipboard.snapshot();
    EXPECT_EQ(snapshot->state, ClipboardSnapshotData::State::Saved) << "snapshot " << i;
  }
  std::remove(file.c_str());
}

namespace {

// A clipboard manager of the freedesktop convention, reduced to what a
// hand-over needs: it owns CLIPBOARD_MANAGER; asked for SAVE_TARGETS it reads
// the clipboard's text, takes the clipboard over and serves that text.
class FakeClipboardManager {
 public:
  FakeClipboardManager() {
    display_ = XOpenDisplay(nullptr);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display_, atom("CLIPBOARD_MANAGER"), window_, CurrentTime);
    XSync(display_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeClipboardManager() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  int saves() const { return saves_.load(); }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  void run() {
    while (!stop_) {
      while (XPending(display_)) {
        XEvent ev;
        XNextEvent(display_, &ev);
        if (ev.type == SelectionRequest) answer(ev.xselectionrequest);
      }
      pause_ms(5);
    }
  }
  // Reads the clipboard's text from its owner (the program asking to be saved).
  std::string read_clipboard() {
    XConvertSelection(display_, atom("CLIPBOARD"), atom("UTF8_STRING"), atom("_SAVED"), window_, CurrentTime);
    XFlush(display_);
    for (int i = 0; i < 400; ++i) {
      XEvent ev;
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &ev)) {
        if (ev.xselection.property == None) return {};
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, atom("_SAVED"), 0, 1 << 20, True, AnyPropertyType, &type, &format, &items,
                           &after, &data);
        std::string text(reinterpret_cast<char*>(data), items);
        XFree(data);
        return text;
      }
      pause_ms(5);
    }
    return {};
  }
  void answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    if (req.selection == atom("CLIPBOARD_MANAGER") && req.target == atom("SAVE_TARGETS")) {
      saved_ = read_clipboard();
      if (!saved_.empty()) {
        XSetSelectionOwner(display_, atom("CLIPBOARD"), window_, CurrentTime);
        reply.property = req.property;
        ++saves_;
      }
    } else if (req.selection == atom("CLIPBOARD") && req.target == atom("UTF8_STRING")) {
      XChangeProperty(display_, req.requestor, req.property, atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(saved_.data()), static_cast<int>(saved_.size()));
      reply.property = req.property;
    } else if (req.selection == atom("CLIPBOARD") && req.target == atom("TARGETS")) {
      Atom targets[] = {atom("TARGETS"), atom("UTF8_STRING")};
      XChangeProperty(display_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 2);
      reply.property = req.property;
    }
    XEvent out;
    out.xselection = reply;
    XSendEvent(display_, req.requestor, False, NoEventMask, &out);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::string saved_;
  std::atomic<int> saves_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

ClipboardSnapshotData saved_text(const std::string& text) {
  ClipboardSnapshotData saved;
  saved.state = ClipboardSnapshotData::State::Saved;
  saved.formats.push_back({"UTF8_STRING", "UTF8_STRING", 8, text});
  saved.formats.push_back({"text/html", "text/html", 8, "<b>" + text + "</b>"});
  return saved;
}

std::string clipboard_text() { return sh("timeout 3 xclip -selection clipboard -o 2>/dev/null"); }

}  // namespace

// The program ends while it serves a clipboard it restored: the user's
// clipboard stays, through a clipboard manager where one runs, else through
// an xclip process; one someone else took since is left alone.
TEST(Clipboard, ARestoredClipboardOutlivesTheProgram) {
  {
    auto clipboard = make_clipboard();
    ASSERT_TRUE(clipboard.restore(saved_text("kept after exit ✓")).has_value());
    clipboard.hand_over();
  }  // the connection that served it is gone, as with the process
  EXPECT_EQ(clipboard_text(), "kept after exit ✓");

  {
    FakeClipboardManager manager;
    {
      auto clipboard = make_clipboard();
      ASSERT_TRUE(clipboard.restore(saved_text("saved by the manager ✓")).has_value());
      clipboard.hand_over();
    }
    EXPECT_EQ(manager.saves(), 1);
    EXPECT_EQ(clipboard_text(), "saved by the manager ✓");
  }

  {
    auto clipboard = make_clipboard();
    ASSERT_TRUE(clipboard.restore(saved_text("restored")).has_value());
    sh("printf 'copied later' | xclip -selection clipboard -i >/dev/null 2>&1");
    ASSERT_TRUE(wait_until([] { return clipboard_text() == "copied later"; }));
    clipboard.hand_over();
  }
  EXPECT_EQ(clipboard_text(), "copied later");
}
