// The core's key listener, line capture and caret lookup running on the real
// X11 desktop, against zenity's GTK dialogs and xterm. One listener serves the
// whole test program (it runs for the life of the process, as in velto).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/app.hpp"
#include "app/event_bus.hpp"
#include "desktop/clock.hpp"
#include "desktop/cursor_position.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "support.hpp"

using namespace velto;
using namespace velto::x11test;

namespace {

struct Program {
  std::unique_ptr<Desktop> desktop = [] {
    X11DesktopOptions options;
    options.run_own_main_loop = true;
    return make_x11_desktop(options);
  }();
  HeadlessShell shell;
  EventBus events;
  App app{shell, *desktop, system_clock(), events};
  std::mutex mutex;
  std::vector<std::string> seen;

  Program() {
    events.attach_shell(&shell);
    events.set_observer([this](const std::string& event, const Json&) {
      std::lock_guard lock(mutex);
      seen.push_back(event);
    });
    std::thread([this] { start_listener(app); }).detach();
    pause_ms(500);
  }
  int count(const std::string& event) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(seen.begin(), seen.end(), event));
  }
  void clear() {
    std::lock_guard lock(mutex);
    seen.clear();
  }
};

// Never destroyed: the listener thread uses it until the process ends.
Program& program() {
  static Program* p = new Program;
  return *p;
}

class CoreOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    program().clear();
    change_state(program().app, InlineState::Idle);
    resume_listener();
  }
  void TearDown() override { change_state(program().app, InlineState::Idle); }
  Program& p = program();
};

struct Dialog {
  Child app;
  unsigned long window;
  explicit Dialog(std::vector<std::string> argv) : app(std::move(argv)), window(app.window()) {
    if (window) focus(window);
    pause_ms(300);
  }
};

}  // namespace

TEST_F(CoreOnX11, DoubleAltTapTriggersInlineModeAndTypingBreaksIt) {
  sh("xdotool key alt; sleep 0.15; xdotool key alt");
  ASSERT_TRUE(wait_until([&] { return p.count("trigger-inline-mode") == 1; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(p.count("trigger-popup-mode"), 0);

  p.clear();
  sh("xdotool key alt; sleep 0.1; xdotool key a; sleep 0.1; xdotool key alt");
  pause_ms(800);
  EXPECT_EQ(p.count("trigger-inline-mode"), 0);

  // Alt as a modifier (Alt+a) is not a tap.
  sh("xdotool key alt+a; sleep 0.1; xdotool key alt+a");
  pause_ms(800);
  EXPECT_EQ(p.count("trigger-inline-mode"), 0);
}

TEST_F(CoreOnX11, TripleAltTapGivesPopupMode) {
  sh("xdotool key alt; sleep 0.1; xdotool key Alt_L; sleep 0.1; xdotool key alt");
  ASSERT_TRUE(wait_until([&] { return p.count("trigger-popup-mode") == 1; }, std::chrono::milliseconds(1500)));
  pause_ms(400);
  EXPECT_EQ(p.count("trigger-inline-mode"), 0);
}

TEST_F(CoreOnX11, LineIsCapturedFromAGtkEntryAndTheClipboardComesBack) {
  Dialog dialog({"zenity", "--entry", "--entry-text=hello world"});
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool key End Left Left");  // caret after "hello wor"
  sh("printf 'users clipboard ✓' | xclip -selection clipboard -i >/dev/null 2>&1");
  auto captured = capture_text_to_line_start(p.app);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  EXPECT_EQ(*captured, "hello wor");
  ASSERT_TRUE(wait_until([] { return sh("timeout 2 xclip -selection clipboard -o") == "users clipboard ✓"; }));
  // The selection stays for the paste.
  sh("xdotool key ctrl+c");
  pause_ms(150);
  EXPECT_EQ(sh("timeout 2 xclip -selection clipboard -o"), "hello wor");
}

TEST_F(CoreOnX11, LineIsCapturedFromAMultiLineTextView) {
  Dialog dialog({"zenity", "--text-info", "--editable"});
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 15 'first line'; xdotool key Return; xdotool type --delay 15 'second line'");
  auto captured = capture_text_to_line_start(p.app);
  ASSERT_TRUE(captured.has_value()) << captured.error();
  EXPECT_EQ(*captured, "second line");
}

TEST_F(CoreOnX11, CaretIsFoundThroughAccessibility) {
  Dialog dialog({"zenity", "--entry", "--entry-text=caret here"});
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool key End");
  auto frame = sh("xdotool getwindowgeometry --shell " + std::to_string(dialog.window));
  auto value = [&](const std::string& key) {
    auto at = frame.find(key + "=");
    return std::stod(frame.substr(at + key.size() + 1));
  };
  const double wx = value("X"), wy = value("Y"), ww = value("WIDTH"), wh = value("HEIGHT");
  // The mouse hint is far away: only a real caret answer lands in the dialog.
  auto caret = get_cursor_screen_position_with_hint(*p.desktop, wx + ww / 2, wy + wh / 2);
  EXPECT_GT(caret.x, wx);
  EXPECT_LT(caret.x, wx + ww);
  EXPECT_GT(caret.top_y, wy);
  EXPECT_LT(caret.bottom_y, wy + wh);
  EXPECT_GT(caret.bottom_y - caret.top_y, 5);
  EXPECT_LT(caret.bottom_y - caret.top_y, 60);
}

TEST_F(CoreOnX11, PreviewSwallowsTextKeysAndReturnConfirms) {
  Dialog dialog({"zenity", "--entry", "--entry-text=typed"});
  ASSERT_NE(dialog.window, 0u);
  change_state(p.app, InlineState::Preview);
  sh("xdotool key End; xdotool type --delay 30 xyz; xdotool key BackSpace Return");
  ASSERT_TRUE(wait_until([&] { return p.count("inline-preview-confirm") == 1; }));
  sh("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return p.count("inline-preview-cancel") == 1; }));
  sh("xdotool key ctrl+a");  // passes through: selects all
  change_state(p.app, InlineState::Idle);
  EXPECT_EQ(copy_out_of_focused_field(), "typed");  // the dialog is still open, text untouched
}

TEST_F(CoreOnX11, ATerminalWithoutAccessibilityEndsInTheFallback) {
  Dialog term({"xterm"});
  ASSERT_NE(term.window, 0u);
  sh("xdotool type --delay 20 'echo hi'");
  sh("printf 'kept' | xclip -selection clipboard -i >/dev/null 2>&1");
  auto captured = capture_text_to_line_start(p.app);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(*captured, "");
  EXPECT_EQ(sh("timeout 2 xclip -selection clipboard -o"), "kept");
}
