// The inline flow on the real X11 desktop while it misbehaves: a clipboard
// owner that never answers, xclip missing or killed, the focused window
// closing, the service dropping the stream, the accessibility bus dying.
// After every case the user's application is typed into and what arrived is
// read back: no key is left down, nothing holds the keyboard, the user's
// clipboard is back, the state is IDLE and the output says what happened.
// Each case runs in a desktop of its own (scripts/suites/60-x11.sh): a case
// may leave a stopped clipboard owner or a dead accessibility bus behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/program_state.hpp"
#include "auth/token_store.hpp"
#include "base/app.hpp"
#include "base/background.hpp"
#include "base/clock.hpp"
#include "base/event_bus.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/flow.hpp"
#include "inline_mode/state.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/linux/x11/desktop.hpp"
#include "settings/settings.hpp"
#include "support.hpp"
// After gtest and the program's headers: Xlib's macros (None, Bool...) would
// break them.
#include <X11/Xlib.h>

using namespace velto;
using namespace velto::x11test;
namespace fs = std::filesystem;

namespace {

const std::string kUserClipboard = "user clipboard \u2713";

// The xclip the desktop runs is a link this test points at the real tool,
// at a tool killed as soon as it starts, or at nothing.
class XclipSwitch {
 public:
  XclipSwitch() {
    char dir[] = "/tmp/velto-xclip.XXXXXX";
    dir_ = ::mkdtemp(dir) ? dir : "/tmp";
    real_ = trim(sh("command -v xclip"));
    killed_ = dir_ + "/killed-xclip";
    std::ofstream(killed_) << "#!/bin/sh\nkill -9 $$\n";
    fs::permissions(killed_, fs::perms::owner_all);
    use_real();
  }
  std::string path() const { return dir_ + "/xclip"; }
  void use_real() { point_at(real_); }
  void use_killed() { point_at(killed_); }
  void use_missing() { std::remove(path().c_str()); }

 private:
  void point_at(const std::string& target) {
    std::remove(path().c_str());
    fs::create_symlink(target, path());
  }
  std::string dir_, real_, killed_;
};

XclipSwitch& xclip() {
  static XclipSwitch* s = new XclipSwitch;
  return *s;
}

// The core on the X11 desktop, driven through the inline events' handlers
// (the key listener is the other test program's business).
struct World {
  std::shared_ptr<Desktop> desktop = [] {
    X11DesktopOptions options;
    options.xclip = xclip().path();
    options.clipboard_timeout = std::chrono::milliseconds(500);
    return make_x11_desktop(options);
  }();
  HeadlessShell shell;
  EventBus events;
  ProgramState state;
  App app = make_app(shell, *desktop, system_clock(), events, state);

  World() {
    char data_home[] = "/tmp/velto-x11-faults.XXXXXX";
    if (::mkdtemp(data_home)) ::setenv("XDG_DATA_HOME", data_home, 1);
    events.attach_shell(&shell);
  }
  bool wait(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      shell.run_pending();
      if (done()) return true;
      pause_ms(10);
    }
    return done();
  }
  InlineState inline_state() const { return state.inline_session.inline_state(); }
};

// Never destroyed: its desktop's threads live as long as the process.
World& world() {
  static World* w = new World;
  return *w;
}

// Keys the X server has down right now, by keycode.
std::vector<int> keys_down() {
  std::vector<int> down;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return {-1};
  char map[32];
  XQueryKeymap(d, map);
  for (int kc = 0; kc < 256; ++kc)
    if (map[kc / 8] & (1 << (kc % 8))) down.push_back(kc);
  XCloseDisplay(d);
  return down;
}

// Whether another client holds the keyboard: then it cannot be grabbed.
bool keyboard_free() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const int got = XGrabKeyboard(d, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XUngrabKeyboard(d, CurrentTime);
  XCloseDisplay(d);
  return got == GrabSuccess;
}

std::string clipboard_now() { return sh("timeout 2 xclip -selection clipboard -o 2>/dev/null"); }

// Ends this session's accessibility bus (the daemon the launcher started),
// found through the session bus: nothing of another session is touched.
void kill_accessibility_bus() {
  const std::string launcher = trim(sh(
      "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
      "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.a11y.Bus 2>/dev/null | awk '/uint32/ {print $2}'"));
  ASSERT_FALSE(launcher.empty()) << "no accessibility bus in this session";
  sh("for p in $(pgrep -P " + launcher + "); do kill -9 $p; done; kill -9 " + launcher);
}

struct Scene {
  std::unique_ptr<Child> dialog;  // zenity with the user's typed text
  unsigned long window = 0;
  std::unique_ptr<Child> other;  // a second application, when the case opens one
  unsigned long other_window = 0;
  std::unique_ptr<Child> owner;  // the user's clipboard owner, when the case stops it
};

struct X11Fault {
  const char* name;
  // The line read and written through accessibility (zenity as it comes);
  // false: zenity without its accessibility bridge, so the line is taken
  // and the answer pasted with keystrokes and the clipboard.
  bool accessible = false;
  bool either_path = false;  // the fault may leave either path to the capture
  std::function<void(Scene&)> before_trigger;
  std::function<void(Scene&)> during_preview;
  bool previews = true;
  bool confirm = true;  // Return (else Escape)
  std::string message;
  std::string field_after;  // the typed field before the check's "!"
  std::function<std::expected<std::string, std::string>(const std::string&)> answer;
};

std::expected<std::string, std::string> answer_whole(const std::string& text) { return "[en] " + text; }

std::vector<std::string> zenity_entry(bool accessible, std::vector<std::string> args) {
  std::vector<std::string> argv{"zenity", "--entry"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!accessible) argv.insert(argv.begin(), {"env", "NO_AT_BRIDGE=1"});
  return argv;
}

// The focused window closes while the preview is up, and the window manager
// (or the user) puts another one in front.
void close_the_dialog(Scene& s) {
  s.dialog.reset();
  pause_ms(300);
  if (active_window() != s.other_window) {
    ASSERT_TRUE(focus(s.other_window));
  }
}

// A second application with text of its own, opened before the double tap.
void open_another_application(Scene& s) {
  s.other = std::make_unique<Child>(zenity_entry(false, {"--title=velto-other", "--entry-text=other text"}));
  s.other_window = s.other->window();
  ASSERT_NE(s.other_window, 0u);
  ASSERT_TRUE(focus(s.other_window));
  sh("xdotool key End");
  ASSERT_TRUE(focus(s.window));
}

const X11Fault kFaults[] = {
    {.name = "clipboard owner never answers",
     .before_trigger =
         [](Scene& s) {
           const std::string file = "/tmp/velto-x11-owner-" + std::to_string(::getpid());
           std::ofstream(file) << kUserClipboard;
           s.owner = std::make_unique<Child>(
               std::vector<std::string>{"xclip", "-quiet", "-selection", "clipboard", "-i", file});
           ASSERT_TRUE(wait_until([] { return clipboard_now() == kUserClipboard; }));
           ::kill(s.owner->pid(), SIGSTOP);
         },
     .previews = false,
     .message = kClipboardNotSaved,
     .field_after = "typed text"},
    {.name = "xclip missing",
     .before_trigger = [](Scene&) { xclip().use_missing(); },
     .previews = false,
     .message = "[InlineMode] Failed to capture text: xclip could not be started",
     .field_after = "typed text"},
    {.name = "xclip killed when the translation is put on the clipboard",
     .during_preview = [](Scene&) { xclip().use_killed(); },
     .message = "[InlineMode] Failed to set clipboard: xclip was killed",
     .field_after = "typed text"},
    {.name = "service drops the connection mid-stream",
     .accessible = true,
     .message = "[InlineMode] Translation failed: Stream error: connection reset by the service",
     .field_after = "typed text",
     .answer = [](const std::string&) -> std::expected<std::string, std::string> {
       return std::unexpected(std::string("Stream error: connection reset by the service"));
     }},
    {.name = "focused window closes during the preview: nothing lands in the next window",
     .before_trigger = open_another_application,
     .during_preview = close_the_dialog,
     .message = kTypedInAppGone},
    {.name = "focused window closes during the preview, the line read through accessibility",
     .accessible = true,
     .before_trigger = open_another_application,
     .during_preview = close_the_dialog,
     .message = kTypedInAppGone},
    // D-Bus starts the bus again on demand; the line is read with keystrokes
    // or through the new bus, and the answer lands either way.
    {.name = "accessibility bus dies at the trigger",
     .accessible = true,
     .either_path = true,
     .before_trigger = [](Scene&) { kill_accessibility_bus(); },
     .message = "[InlineMode] Translation ",
     .field_after = "[en] typed text"},
};

void run_fault(std::string_view name) {
  const auto found =
      std::find_if(std::begin(kFaults), std::end(kFaults), [&](const X11Fault& c) { return c.name == name; });
  ASSERT_NE(found, std::end(kFaults)) << name;
  const X11Fault& c = *found;
  World& w = world();
  ASSERT_TRUE(w.state.settings.set_onboarding_complete(true).has_value());
  ASSERT_TRUE(w.state.settings.set_output_mode("replace").has_value());
  w.state.tokens.set_token("signed-in-user");

  Scene scene;
  scene.dialog = std::make_unique<Child>(zenity_entry(c.accessible, {}));
  scene.window = scene.dialog->window();
  ASSERT_NE(scene.window, 0u);
  ASSERT_TRUE(focus(scene.window));
  pause_ms(300);
  sh("xdotool type --delay 20 'typed text'");
  if (!set_clipboard(kUserClipboard)) FAIL() << "the user's clipboard could not be set";
  auto answer = c.answer ? c.answer : answer_whole;
  w.state.inline_session.set_transformer(
      [answer](const TransformRequest& request, const std::function<void(const std::string&)>& on_piece) {
        on_piece("[en] ");
        return answer(request.text);
      });

  // The flow under the fault, its output captured (a failure is reported
  // once the capture ended, with the output).
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const std::string stuck = [&]() -> std::string {
    if (c.before_trigger) c.before_trigger(scene);
    if (::testing::Test::HasFatalFailure()) return "the fault could not be set up";
    on_trigger_inline_mode(w.app);
    if (c.previews) {
      if (!w.wait([&] { return w.inline_state() == InlineState::Preview; }, std::chrono::seconds(8))) {
        return "no preview";
      }
      pause_ms(500);  // the user reads the preview (the capture gives the clipboard back meanwhile)
      if (c.during_preview) c.during_preview(scene);
      if (c.confirm) {
        on_inline_preview_confirm(w.app);
      } else {
        on_inline_preview_cancel(w.app);
      }
    }
    const bool ended = w.wait(
        [&] {
          return w.inline_state() == InlineState::Idle && !w.state.inline_session.capturing.load() &&
                 !w.state.inline_session.ending.load() && wait_for_background(std::chrono::milliseconds(0));
        },
        std::chrono::seconds(10));
    return ended ? "" : "the flow did not end";
  }();
  const std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(stuck, "") << out;
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
  // The case took the path it means.
  if (!c.either_path) {
    EXPECT_NE(out.find(c.accessible ? "[InlineMode] Accessibility captured" : "[InlineMode] Capturing with keystrokes"),
              std::string::npos)
        << out;
  }

  // The fault is over.
  xclip().use_real();
  if (scene.owner) ::kill(scene.owner->pid(), SIGCONT);

  EXPECT_EQ(keys_down(), std::vector<int>{}) << "a key was left down";
  EXPECT_TRUE(keyboard_free()) << "the keyboard is still grabbed";
  EXPECT_TRUE(wait_until([] { return clipboard_now() == kUserClipboard; }, std::chrono::milliseconds(3000)))
      << "the user's clipboard is not back: " << clipboard_now();
  EXPECT_EQ(w.inline_state(), InlineState::Idle);

  // Typing reaches the application as typed, after the text it held.
  if (scene.dialog) {
    if (active_window() != scene.window) {
      ASSERT_TRUE(focus(scene.window));
    }
    sh("xdotool type --delay 20 '!'");
    EXPECT_EQ(copy_out_of_focused_field(), c.field_after + "!");
  }
  if (scene.other) {
    ASSERT_TRUE(focus(scene.other_window));
    sh("xdotool type --delay 20 '!'");
    EXPECT_EQ(copy_out_of_focused_field(), "other text!") << "the translation landed in another window";
  }
  if (scene.owner) scene.owner->stop();
}

}  // namespace

// One test per fault: the suite runs each in a desktop of its own.
TEST(MisbehavingX11Desktop, ClipboardOwnerNeverAnswers) { run_fault("clipboard owner never answers"); }
TEST(MisbehavingX11Desktop, XclipMissing) { run_fault("xclip missing"); }
TEST(MisbehavingX11Desktop, XclipKilledAtThePaste) {
  run_fault("xclip killed when the translation is put on the clipboard");
}
TEST(MisbehavingX11Desktop, ServiceDropsTheStream) { run_fault("service drops the connection mid-stream"); }
TEST(MisbehavingX11Desktop, WindowClosesDuringThePreview) {
  run_fault("focused window closes during the preview: nothing lands in the next window");
}
TEST(MisbehavingX11Desktop, WindowClosesAfterAnAccessibleRead) {
  run_fault("focused window closes during the preview, the line read through accessibility");
}
TEST(MisbehavingX11Desktop, AccessibilityBusDies) { run_fault("accessibility bus dies at the trigger"); }
