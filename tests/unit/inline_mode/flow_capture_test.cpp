// What the inline flow reads and refuses to read: signed out, terminals, passwords, empty fields.
#include "flow_fixture.hpp"

namespace velto {
namespace {

TEST_F(InlineFlowTest, SignedOutUsersAreAskedToSignIn) {
  // Nothing is captured for the sign-in prompt, so nothing may be pressed
  // in the application however it ends. Return (and the panel's "Sign in",
  // which does the same) ends with the settings window in front, the focus
  // not given back to the application first.
  struct Case {
    const char* name;
    Key key;
    bool settings_in_front;
  };
  const Case cases[] = {
      {"Return: sign in", Key::Return, true},
      {"Escape: not now", Key::Escape, false},
  };
  state.tokens.clear_token();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)shell.hide_window("main");
    desktop.clear_actions();
    log.clear();
    double_tap();
    ASSERT_TRUE(reach(InlineState::Preview));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{"Sign in to use Velto"});
    EXPECT_TRUE(panel_shown());
    press_key(c.key);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_FALSE(panel_shown());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(shell.window("main")->visible, c.settings_in_front);
    EXPECT_EQ(shell.window("main")->focused, c.settings_in_front);
    EXPECT_EQ(count_of("activate editor"), c.settings_in_front ? 0 : 1);
  }
}

TEST_F(InlineFlowTest, AnEscapeWhileTheCaretIsLookedUpLeavesNoPanel) {
  // The caret lookup (accessibility) is held until the Escape has ended the
  // transformation; the panel must not appear after it.
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, released = false;
  desktop.accessible_text.on_focused_element_query([&] {
    if (state.inline_session.inline_state() != InlineState::Loading) return;
    std::unique_lock lock(mutex);
    if (released) return;
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  double_tap();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return held; }));
  }
  EXPECT_EQ(press_key(Key::Escape), TapDecision::Swallow);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(wait_until([&] { return count_of(kCollapse) == 1; }));
  {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  ASSERT_TRUE(settle());
  desktop.accessible_text.on_focused_element_query(nullptr);
  EXPECT_FALSE(panel_shown());
  EXPECT_EQ(state.inline_session.inline_state(), InlineState::Idle);
  EXPECT_EQ(log.count("inline-translation-complete"), 0);
  EXPECT_EQ(editor_text(), "hello world");
}

TEST_F(InlineFlowTest, TerminalCapturedThroughAccessibility) {
  FakeDesktop::FakeApp xterm;
  xterm.identity = {"xterm", "XTerm"};
  xterm.kind = FakeDesktop::AppKind::Terminal;
  xterm.text = "$ ls\nREADME\n~/src % make test";
  xterm.caret = xterm.anchor = xterm.text.size();
  xterm.input_start = xterm.text.size() - 9;
  desktop.add_app(xterm);
  open_preview();
  EXPECT_EQ(transformer.requests()[0].text, "make test");
  EXPECT_TRUE(state.inline_session.CAPTURED_VIA_AX.load());
  press_key(Key::Return);
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_EQ(desktop.app("xterm").text, "$ ls\nREADME\n~/src % Hallo");
  EXPECT_GT(count_of("key down Control+A"), 0);     // Control+A
  EXPECT_GT(count_of("key down Control+K"), 0);     // Control+K
  EXPECT_GT(count_of("key down Shift+Insert"), 0);  // Shift+Insert: xterm pastes the primary selection
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// Terminals: the answer goes in as one line (a line feed would run the command
// line, an escape sequence would steer the terminal); a selection made there is
// transformed and left alone; no Right Arrow moves the caret; the primary
// selection and the clipboard are given back.
TEST_F(InlineFlowTest, TerminalsGetOneLineAndNoStrayKeys) {
  struct Case {
    const char* name;
    std::string app_name;  // xterm pastes the primary selection, lxterminal the clipboard
    bool accessible;
    std::optional<std::string> selection;  // held by the terminal
    std::string output_mode;
    std::string command_line;  // after the prompt, before
    std::string expected;      // after the prompt, after
    std::string paste_key;
  };
  const std::string kShiftInsert = "key down Shift+Insert";
  const std::string kControlShiftV = "key down Control+Shift+V";
  const Case cases[] = {
      {"selection in xterm, replace", "XTerm", false, "Hola mundo\n", "replace", "", "Hallo Welt [2J x", kShiftInsert},
      {"selection in xterm, append", "XTerm", false, "Hola mundo", "append", "ls ", "ls Hallo Welt [2J x",
       kShiftInsert},
      {"command line of lxterminal, replace", "Lxterminal", true, std::nullopt, "replace", "hola", "Hallo Welt [2J x",
       kControlShiftV},
      {"command line of lxterminal, append", "Lxterminal", true, std::nullopt, "append", "hola",
       "hola Hallo Welt [2J x", kControlShiftV},
      // A native Wayland Konsole goes by its app_id, not its X11 class.
      {"command line of Konsole on Wayland, replace", "org.kde.konsole", true, std::nullopt, "replace", "hola",
       "Hallo Welt [2J x", kControlShiftV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    const std::string id = "term-" + std::string(c.name);
    FakeDesktop::FakeApp term;
    term.identity = {id, c.app_name};
    term.kind = FakeDesktop::AppKind::Terminal;
    term.text = "Hola mundo\n$ " + c.command_line;
    term.caret = term.anchor = term.text.size();
    term.input_start = term.text.size() - c.command_line.size();
    if (!c.accessible) term.ax.text_value = std::unexpected(AxError{AxError::kNoValue});
    desktop.add_app(term);
    desktop.set_primary(c.selection, c.selection ? id : "");
    desktop.set_clipboard(kUserClipboard);
    transformer.queue({.pieces = {"Hallo"}, .result = std::string("Hallo\nWelt\r\n\x1b[2J\tx")});
    open_preview();
    EXPECT_EQ(transformer.requests().back().text, c.selection ? "Hola mundo" : c.command_line);
    desktop.clear_actions();
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_EQ(desktop.app(id).text, "Hola mundo\n$ " + c.expected);
    EXPECT_EQ(count_of(c.paste_key), 1);
    EXPECT_EQ(count_of(kCollapse), 0);
    EXPECT_EQ(count_of("key down Control+A"), c.selection || c.output_mode == "append" ? 0 : 1);  // Control+A
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(desktop.primary(), c.selection);
  }
}

// A terminal that shows nothing to accessibility, with nothing selected: the
// panel says so in one line, and neither Return nor Escape sends a key.
TEST_F(InlineFlowTest, NothingReadableIsSaidOnThePanel) {
  FakeDesktop::FakeApp xterm;
  xterm.identity = {"xterm", "XTerm"};
  xterm.kind = FakeDesktop::AppKind::Terminal;
  xterm.text = "$ hola";
  xterm.caret = xterm.anchor = xterm.input_start = xterm.text.size();
  xterm.ax.text_value = std::unexpected(AxError{AxError::kNoValue});
  desktop.add_app(xterm);
  desktop.set_primary("selected in the editor", "editor");
  for (const Key ending : {Key::Return, Key::Escape}) {
    SCOPED_TRACE(ending == Key::Return ? "Return" : "Escape");
    log.clear();
    ::testing::internal::CaptureStdout();
    open_preview();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[InlineMode] Nothing could be read"), std::string::npos);
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{kNothingToReadMessage});
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_TRUE(panel_shown());
    desktop.clear_actions();
    EXPECT_EQ(press_key(ending), TapDecision::Swallow);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_FALSE(panel_shown());
    EXPECT_EQ(desktop.app("xterm").text, "$ hola");
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
  }
}

// A password field is never read, through accessibility, with keystrokes or
// as a terminal: the panel says so, nothing is sent to the service, no key is
// pressed and the clipboard and the field stay as they were.
TEST_F(InlineFlowTest, PasswordFieldsAreNeverRead) {
  struct Case {
    const char* name;
    FakeDesktop::AppKind kind;
    bool editable_text;
  };
  const Case cases[] = {
      {"read through accessibility", FakeDesktop::AppKind::TextField, true},
      {"read with keystrokes", FakeDesktop::AppKind::TextField, false},
      {"a terminal's password prompt", FakeDesktop::AppKind::Terminal, false},
  };
  std::mutex mutex;
  std::vector<std::string> reads;  // the questions that read text
  desktop.set_call_hook([&](std::string_view call) {
    if (call == "text_value" || call == "selected_text" || call == "text_in_range") {
      std::lock_guard lock(mutex);
      reads.emplace_back(call);
    }
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.update_app("editor", [&](FakeDesktop::FakeApp& a) {
      a.kind = c.kind;
      a.editable_text = c.editable_text;
      a.hides_text = true;
      a.text = "hunter2secret";
      a.caret = a.anchor = a.input_start = a.text.size();
    });
    log.clear();
    desktop.clear_actions();
    open_preview();
    EXPECT_EQ(log.payloads("inline-preview-error"), std::vector<Json>{kPasswordFieldRefused});
    EXPECT_TRUE(panel_shown());
    EXPECT_TRUE(transformer.requests().empty());
    EXPECT_TRUE(desktop.posted_keys().empty());
    press_key(Key::Return);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(desktop.posted_keys().empty());
    EXPECT_EQ(editor_text(), "hunter2secret");
    EXPECT_EQ(desktop.clipboard(), kUserClipboard);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(reads.empty()) << reads.front();
  }
  desktop.set_call_hook(nullptr);
}

// A double tap in an empty text field (often an accidental one) shows
// nothing and sends nothing beyond the capture's keys.
TEST_F(InlineFlowTest, AnEmptyTextFieldIsLeftAlone) {
  desktop.update_app("editor", [](FakeDesktop::FakeApp& a) {
    a.text.clear();
    a.caret = a.anchor = 0;
  });
  double_tap();
  ASSERT_TRUE(wait_until([&] { return count_of("key down Control+C") >= 1; }));
  ASSERT_TRUE(reach(InlineState::Idle));
  ASSERT_TRUE(settle());
  EXPECT_FALSE(panel_shown());
  EXPECT_TRUE(log.payloads("inline-preview-error").empty());
  EXPECT_TRUE(transformer.requests().empty());
  EXPECT_EQ(editor_text(), "");
  EXPECT_EQ(desktop.clipboard(), kUserClipboard);
}

// LibreOffice moves the caret one character right of the selection's start on
// Right Arrow: its table entry collapses the capture's selection with End.
TEST_F(InlineFlowTest, PerApplicationCollapseChord) {
  const std::string kEnd = "key down End";
  struct Case {
    const char* name;
    std::string app_name;
    std::string output_mode;
    Key ending;
    std::string expected;
  };
  const Case cases[] = {
      {"Writer, append", "libreoffice-writer", "append", Key::Return, "hello world\n\nHallo"},
      {"Writer, Escape", "libreoffice-writer", "replace", Key::Escape, "hello world"},
      {"gedit, append", "Gedit", "append", Key::Return, "hello world\n\nHallo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(state.settings.set_output_mode(c.output_mode));
    desktop.update_app("editor", [&](FakeDesktop::FakeApp& a) {
      a.identity.name = c.app_name;
      a.text = "hello world";
      a.caret = a.anchor = 11;
    });
    open_preview();
    desktop.clear_actions();
    press_key(c.ending);
    ASSERT_TRUE(reach(InlineState::Idle));
    ASSERT_TRUE(settle());
    EXPECT_EQ(editor_text(), c.expected);
    const bool writer = c.app_name == "libreoffice-writer";
    EXPECT_EQ(count_of(kEnd), writer ? 1 : 0);
    EXPECT_EQ(count_of(kCollapse), writer ? 0 : 1);
  }
}

}  // namespace
}  // namespace velto
