// The core's key listener, line capture and caret lookup running on the real
// X11 desktop, against zenity's GTK dialogs and xterm. One listener serves the
// whole test program (it runs for the life of the process, as in velto).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "app/program_state.hpp"
#include "base/app.hpp"
#include "base/event_bus.hpp"
#include "base/clock.hpp"
#include "desktop/cursor_position.hpp"
#include "auth/token_store.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/flow.hpp"
#include "settings/settings.hpp"
#include "inline_mode/state.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/linux/x11/desktop.hpp"
#include "support.hpp"
// After gtest: Xlib's macros would break its templates.
#include <X11/Xlib.h>

using namespace velto;
using namespace velto::x11test;

namespace {

struct Program {
  std::shared_ptr<Desktop> desktop = [] {
    X11DesktopOptions options;
    return make_x11_desktop(options);
  }();
  HeadlessShell shell;
  EventBus events;
  ProgramState state;
  App app = make_app(shell, *desktop, system_clock(), events, state);
  std::mutex mutex;
  std::vector<std::string> seen;
  std::atomic<bool> flows_on{false};  // the inline flows answer the listener's events

  Program() {
    // Settings of this test program live in a directory of their own.
    char data_home[] = "/tmp/velto-x11-data.XXXXXX";
    if (::mkdtemp(data_home)) ::setenv("XDG_DATA_HOME", data_home, 1);
    events.attach_shell(&shell);
    events.listen("trigger-inline-mode", [this](const Json&) {
      if (flows_on) on_trigger_inline_mode(app);
    });
    events.listen("inline-preview-confirm", [this](const Json&) {
      if (flows_on) on_inline_preview_confirm(app);
    });
    events.listen("inline-preview-cancel", [this](const Json&) {
      if (flows_on) on_inline_preview_cancel(app);
    });
    events.listen("inline-second-tap", [this](const Json&) {
      if (flows_on) on_inline_second_tap(app);
    });
    events.set_observer([this](const std::string& event, const Json&) {
      std::lock_guard lock(mutex);
      seen.push_back(event);
    });
    std::thread([this] { state.key_listener.start(app); }).detach();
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
    program().state.key_listener.resume();
  }
  // The listener lives on with the process: suspended between cases, it
  // neither counts nor masks the Alt presses of the other suites' cases.
  void TearDown() override {
    change_state(program().app, InlineState::Idle);
    program().state.key_listener.suspend();
  }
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

// A GTK application with its accessibility switched off: its line can only be
// captured with keystrokes.
std::vector<std::string> without_accessibility(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"env", "NO_AT_BRIDGE=1"});
  return argv;
}

// The window owning the clipboard now (0: none).
unsigned long clipboard_owner() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  const unsigned long owner = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
  XCloseDisplay(d);
  return owner;
}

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
  // Quick taps, and taps 170 ms apart with Alt held for 100 ms each: the
  // third release comes after the decision delay, its press well inside it.
  const char* const sequences[] = {
      "xdotool key alt; sleep 0.1; xdotool key Alt_L; sleep 0.1; xdotool key alt",
      "xdotool keydown alt sleep 0.1 keyup alt sleep 0.17 keydown alt sleep 0.1 keyup alt sleep 0.17 "
      "keydown alt sleep 0.1 keyup alt",
  };
  for (const char* keys : sequences) {
    SCOPED_TRACE(keys);
    p.clear();
    p.state.key_listener.resume();
    sh(keys);
    ASSERT_TRUE(wait_until([&] { return p.count("trigger-popup-mode") == 1; }, std::chrono::milliseconds(1500)));
    pause_ms(400);
    EXPECT_EQ(p.count("trigger-inline-mode"), 0);
  }
}

TEST_F(CoreOnX11, AltUsedAsAModifierOrHeldIsNoTap) {
  // Each sequence is followed by one quick tap: had it counted as a tap, the
  // two would make a double tap.
  struct Case {
    const char* name;
    const char* keys;
  };
  const Case cases[] = {
      {"Alt+Tab", "xdotool key alt+Tab"},
      {"Alt+Shift (layout switch)", "xdotool keydown alt keydown shift; sleep 0.05; xdotool keyup shift keyup alt"},
      {"Shift+Alt", "xdotool keydown shift keydown alt; sleep 0.05; xdotool keyup alt keyup shift"},
      {"Alt held longer than a tap", "xdotool keydown alt; sleep 0.6; xdotool keyup alt"},
      {"Alt+drag", "xdotool keydown alt mousedown 1 mousemove_relative 20 20 mouseup 1 keyup alt"},
      {"Alt with the middle button", "xdotool keydown alt click 2 keyup alt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.clear();
    sh(std::string(c.keys) + "; sleep 0.1; xdotool key alt");
    pause_ms(800);
    EXPECT_EQ(p.count("trigger-inline-mode"), 0);
    EXPECT_EQ(p.count("trigger-popup-mode"), 0);
  }
}

TEST_F(CoreOnX11, AltKeepsItsMeaningInAGtkApplicationWithAMenuBar) {
  const std::string report = "/tmp/velto-menu-app-" + std::to_string(::getpid()) + ".txt";
  std::remove(report.c_str());
  Dialog app({VELTO_MENU_APP, report});
  ASSERT_NE(app.window, 0u);
  auto lines = [&](const std::string& prefix) { return trim(sh("grep -c '^" + prefix + "' " + report + " || true")); };
  // Keys without a symbol that reached the application: the lone-Alt mask.
  auto masks = [&] { return trim(sh("awk '$1==\"key\" && ($3==0 || $3==16777215)' " + report + " | wc -l")); };

  // A single tap, then a mnemonic: the menu opens, nothing was masked.
  sh("xdotool key alt; sleep 0.7; xdotool key alt+f");
  EXPECT_TRUE(wait_until([&] { return lines("menu File") == "1"; })) << sh("cat " + report);
  EXPECT_EQ(masks(), "0");
  sh("xdotool key Escape; sleep 0.2; xdotool key Escape");
  pause_ms(700);

  // A tap followed at once by a mnemonic: Alt+F still opens the menu (Alt
  // stays held for the application even when the press was masked), and
  // no trigger comes of it.
  p.clear();
  sh("xdotool key alt; sleep 0.15; xdotool key alt+e");
  EXPECT_TRUE(wait_until([&] { return lines("menu Edit") == "1"; })) << sh("cat " + report);
  pause_ms(600);
  EXPECT_EQ(p.count("trigger-inline-mode"), 0);
  sh("xdotool key Escape; sleep 0.2; xdotool key Escape");
  pause_ms(700);

  // A double tap masks nothing (its second tap closes a menu bar the first
  // opened); a triple tap masks its third press alone.
  const std::string before = masks();
  sh("xdotool key alt; sleep 0.15; xdotool key alt");
  ASSERT_TRUE(wait_until([&] { return p.count("trigger-inline-mode") == 1; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(masks(), before);
  pause_ms(700);
  sh("xdotool key alt; sleep 0.1; xdotool key alt; sleep 0.1; xdotool key alt");
  ASSERT_TRUE(wait_until([&] { return p.count("trigger-popup-mode") == 1; }, std::chrono::milliseconds(1500)));
  EXPECT_EQ(std::stoi(masks()) - std::stoi(before), 1);
  p.state.key_listener.resume();  // the popup suspended it
  pause_ms(700);

  // Disabled from the tray: a double tap is the application's, nothing masked.
  p.state.key_listener.disable_globally();
  const std::string disabled_before = masks();
  sh("xdotool key alt; sleep 0.15; xdotool key alt");
  pause_ms(800);
  EXPECT_EQ(masks(), disabled_before);
  p.state.key_listener.enable_globally();
  std::remove(report.c_str());
}

TEST_F(CoreOnX11, LineIsCapturedFromAGtkEntryAndTheClipboardComesBack) {
  Dialog dialog(without_accessibility({"zenity", "--entry", "--entry-text=hello world"}));
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool key End Left Left");  // caret after "hello wor"
  ASSERT_TRUE(set_clipboard("users clipboard ✓"));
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
  struct Case {
    const char* name;
    bool accessible;
  };
  for (const Case c : {Case{"through accessibility", true}, Case{"with keystrokes", false}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{"zenity", "--text-info", "--editable"};
    Dialog dialog(c.accessible ? argv : without_accessibility(argv));
    ASSERT_NE(dialog.window, 0u);
    sh("xdotool type --delay 15 'first line'; xdotool key Return; xdotool type --delay 15 'second line'");
    ASSERT_TRUE(set_clipboard("users clipboard"));
    const unsigned long owner = clipboard_owner();
    auto captured = capture_text_to_line_start(p.app);
    ASSERT_TRUE(captured.has_value()) << captured.error();
    EXPECT_EQ(*captured, "second line");
    EXPECT_EQ(p.state.inline_session.get_accessible_line().has_value(), c.accessible);
    // Read through accessibility, the clipboard is never touched.
    if (c.accessible) {
      EXPECT_EQ(clipboard_owner(), owner);
    }
    p.state.inline_session.clear_context();
  }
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
  auto caret = get_cursor_screen_position_with_hint(p.desktop->accessible_text(), p.desktop->screens(), wx + ww / 2,
                                                    wy + wh / 2);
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
  // The command line the user is typing must survive the capture: no
  // Control+C (an interrupt there) and no selection keys reach the shell.
  const std::string mark = "/tmp/velto-xterm-line-" + std::to_string(::getpid());
  std::remove(mark.c_str());
  sh("xdotool type --delay 20 'touch " + mark + "'");
  ASSERT_TRUE(set_clipboard("kept"));
  auto captured = capture_text_to_line_start(p.app);
  ASSERT_TRUE(captured.has_value());
  EXPECT_EQ(*captured, "");
  EXPECT_EQ(sh("timeout 2 xclip -selection clipboard -o"), "kept");
  sh("xdotool key Return");
  EXPECT_TRUE(wait_until([&] { return ::access(mark.c_str(), F_OK) == 0; })) << "the typed command line was lost";
  std::remove(mark.c_str());
}

namespace {

// The whole inline flow on the real desktop: the user types in a GTK
// application, taps Alt twice, the answer streams in, Return or Escape ends it.
class InlineFlowOnX11 : public CoreOnX11 {
 protected:
  void SetUp() override {
    CoreOnX11::SetUp();
    ASSERT_TRUE(p.state.settings.set_onboarding_complete(true).has_value());
    p.state.tokens.set_token("signed-in-user");
    // A stand-in for the service: the answer arrives in three pieces.
    p.state.inline_session.set_transformer(
        [](const TransformRequest& request,
           const std::function<void(const std::string&)>& on_piece) -> std::expected<std::string, std::string> {
          const std::string pieces[] = {"[", request.target_language + "] ", request.text};
          std::string whole;
          for (const auto& piece : pieces) {
            pause_ms(40);
            on_piece(piece);
            whole += piece;
          }
          return whole;
        });
    p.flows_on = true;
  }
  void TearDown() override {
    p.flows_on = false;
    CoreOnX11::TearDown();
  }

  void double_tap_and_wait_for_preview() {
    sh("xdotool key alt; sleep 0.15; xdotool key alt");
    ASSERT_TRUE(
        wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 2; }, std::chrono::milliseconds(8000)))
        << "no preview";
  }
  static void set_user_clipboard() { ASSERT_TRUE(set_clipboard("user clipboard ✓")); }
  // After the paste (state IDLE comes first), the user's clipboard returns.
  static bool user_clipboard_back() {
    pause_ms(1000);
    return wait_until([] { return sh("timeout 2 xclip -selection clipboard -o") == "user clipboard ✓"; },
                      std::chrono::milliseconds(3000));
  }
};

}  // namespace

TEST_F(InlineFlowOnX11, ReturnReplacesTheTypedLine) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  Dialog dialog(without_accessibility({"zenity", "--entry"}));
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 20 'hola mundo'");
  set_user_clipboard();
  double_tap_and_wait_for_preview();
  EXPECT_GE(p.count("inline-translation-chunk"), 3);
  EXPECT_EQ(p.count("inline-translation-complete"), 1);
  sh("xdotool type --delay 20 zz");  // swallowed while the preview is up
  sh("xdotool key Return");
  ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
  ASSERT_TRUE(user_clipboard_back());
  EXPECT_EQ(copy_out_of_focused_field(), "[en] hola mundo");
}

// A Qt 5 editor: its menu bar takes the keyboard on a lone Alt and gives it
// back on the next. A single Alt still opens it; a double tap leaves it
// closed, so the line is captured from the text, and the keys typed
// afterwards (Control+A, Control+C) reach the text again.
TEST_F(InlineFlowOnX11, ADoubleTapInAQtEditorLeavesItsMenuBarClosed) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  const std::string report = "/tmp/velto-qt-editor-" + std::to_string(::getpid()) + ".txt";
  std::remove(report.c_str());
  Dialog editor({VELTO_SOURCE_DIR "/tests/x11/tools/qt_editor.py", report});
  ASSERT_NE(editor.window, 0u);
  auto last_focus = [&] { return trim(sh("grep '^focus ' " + report + " | tail -n 1")); };
  ASSERT_TRUE(wait_until([&] { return last_focus() == "focus QPlainTextEdit"; })) << sh("cat " + report);

  sh("xdotool key alt");
  EXPECT_TRUE(wait_until([&] { return last_focus() == "focus QMenuBar"; })) << sh("cat " + report);
  sh("xdotool key Escape");
  ASSERT_TRUE(wait_until([&] { return last_focus() == "focus QPlainTextEdit"; })) << sh("cat " + report);
  pause_ms(600);  // the single tap's window passes

  sh("xdotool type --delay 20 'hola mundo'");
  set_user_clipboard();
  double_tap_and_wait_for_preview();
  EXPECT_EQ(last_focus(), "focus QPlainTextEdit");
  sh("xdotool key Return");
  ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
  ASSERT_TRUE(user_clipboard_back());
  EXPECT_EQ(copy_out_of_focused_field(), "[en] hola mundo");
  EXPECT_EQ(last_focus(), "focus QPlainTextEdit") << sh("cat " + report);
  std::remove(report.c_str());
}

// Where the application offers editable text, the whole flow runs through
// accessibility: the line is read and replaced in place, and the clipboard
// keeps its owner from before the double tap to after the replace.
TEST_F(InlineFlowOnX11, AccessibilityReplacesTheLineAndTheClipboardKeepsItsOwner) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string keys;
    std::string text_after;
  };
  const Case cases[] = {
      {"entry", {"zenity", "--entry"}, "xdotool type --delay 20 'hola mundo'", "[en] hola mundo"},
      {"text view",
       {"zenity", "--text-info", "--editable"},
       "xdotool type --delay 20 'first'; xdotool key Return; xdotool type --delay 20 'bonjour'",
       "first\n[en] bonjour"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog dialog(c.argv);
    ASSERT_NE(dialog.window, 0u);
    sh(c.keys);
    set_user_clipboard();
    const unsigned long owner = clipboard_owner();
    ASSERT_NE(owner, 0u);
    double_tap_and_wait_for_preview();
    EXPECT_TRUE(p.state.inline_session.get_accessible_line().has_value());
    sh("xdotool key Return");
    ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
    pause_ms(800);  // longer than a paste's clipboard restore would take
    EXPECT_EQ(clipboard_owner(), owner);
    EXPECT_EQ(sh("timeout 2 xclip -selection clipboard -o"), "user clipboard ✓");
    EXPECT_EQ(copy_out_of_focused_field(), c.text_after);
  }
}

TEST_F(InlineFlowOnX11, ReturnAppendsAfterTheTypedText) {
  ASSERT_TRUE(p.state.settings.set_output_mode("append").has_value());
  Dialog dialog({"zenity", "--text-info", "--editable"});
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 20 'first'; xdotool key Return; xdotool type --delay 20 'bonjour'");
  set_user_clipboard();
  double_tap_and_wait_for_preview();
  sh("xdotool key Return");
  ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
  ASSERT_TRUE(user_clipboard_back());
  EXPECT_EQ(copy_out_of_focused_field(), "first\nbonjour\n\n[en] bonjour");
}

TEST_F(InlineFlowOnX11, EscapeLeavesTheTextAsTyped) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  Dialog dialog({"zenity", "--entry"});
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 20 'keep me'");
  set_user_clipboard();
  double_tap_and_wait_for_preview();
  sh("xdotool key Escape");
  ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
  pause_ms(300);
  EXPECT_TRUE(user_clipboard_back());
  // The selection was collapsed: typing adds to the end of the text.
  sh("xdotool type --delay 20 '!'");
  EXPECT_EQ(copy_out_of_focused_field(), "keep me!");
}

TEST_F(InlineFlowOnX11, AWindowClosedMidFlowLeavesNoGrabAndTheClipboardBack) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  Child other({"zenity", "--entry", "--title=velto-other"});
  ASSERT_NE(other.window(), 0u);
  auto dialog = std::make_unique<Dialog>(std::vector<std::string>{"zenity", "--entry"});
  ASSERT_NE(dialog->window, 0u);
  sh("xdotool type --delay 20 'closing soon'");
  set_user_clipboard();
  double_tap_and_wait_for_preview();
  dialog.reset();  // the application goes away while the preview is up
  pause_ms(300);
  sh("xdotool key Escape");
  ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
  EXPECT_TRUE(user_clipboard_back());
  // The keyboard is free: the remaining dialog gets what is typed.
  ASSERT_TRUE(focus(other.window()));
  sh("xdotool type --delay 20 free");
  EXPECT_EQ(copy_out_of_focused_field(), "free");
}

// A measurement, not a test (run by tests/x11/measure_inline.sh): from the
// second Alt release to the preview panel being shown, minus the wait the
// flow makes on purpose (the 250 ms decision timer; the entry's line is read
// through accessibility, without the capture's keystrokes).
TEST_F(InlineFlowOnX11, DISABLED_MeasureSecondAltReleaseToPanelShown) {
  ASSERT_TRUE(p.state.settings.set_output_mode("replace").has_value());
  Dialog dialog({"zenity", "--entry"});
  ASSERT_NE(dialog.window, 0u);
  constexpr double kDesignedWaitsMs = 250;
  for (int round = 0; round < 5; ++round) {
    sh("xdotool type --delay 10 'measure me'");
    p.shell.run_pending();
    const size_t calls_before = p.shell.calls().size();
    sh("xdotool key alt; sleep 0.15; xdotool keydown alt");
    const std::string release = "xdotool keyup alt";
    const auto start = std::chrono::steady_clock::now();
    sh(release);
    bool shown = false;
    std::chrono::steady_clock::time_point at;
    const auto deadline = start + std::chrono::seconds(5);
    while (!shown && std::chrono::steady_clock::now() < deadline) {
      p.shell.run_pending();  // window work the workers hand to the main thread
      auto calls = p.shell.calls();
      for (size_t i = calls_before; i < calls.size(); ++i)
        if (calls[i].find("inline-preview") != std::string::npos) shown = true;
      at = std::chrono::steady_clock::now();
      if (!shown) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(shown);
    const double ms = std::chrono::duration<double, std::milli>(at - start).count();
    std::printf("MEASURE second Alt release to panel shown: %.0f ms, minus designed waits: %.0f ms\n", ms,
                ms - kDesignedWaitsMs);
    ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 2; }));
    sh("xdotool key Escape");
    ASSERT_TRUE(wait_until([this] { return p.state.inline_session.INLINE_STATE.load() == 0; }));
    pause_ms(600);
    sh("xdotool key ctrl+a BackSpace");
  }
}
