/*
 * Checks which text is captured before the caret on a simulated desktop, and what the capture
 * leaves behind. The first test calls the text helpers directly; the fixture tests put an
 * application and a user clipboard into a FakeEnvironment, call capture_text_to_line_start, and
 * compare the result with the session's flags and stored text. The expected text comes from a
 * terminal's primary selection, from accessibility, or from select and copy keystrokes that put a
 * marker on the clipboard. The clipboard is given back by background work, so wait_for_background
 * has to come before the clipboard and the fake's timed action log are read.
 */
#include <gtest/gtest.h>

#include "base/background.hpp"
#include "desktop/key_chords.hpp"
#include "inline_mode/capture.hpp"
#include "inline_mode/state.hpp"
#include "platform/fake/fake_environment.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using App_ = FakeDesktop::FakeApp;

TEST(CaptureTextTest, MarkerAndTerminalLines) {
  // The whole marker is 22 bytes and starts with the UTF-8 byte order mark, yet the 16 visible
  // characters are enough to recognise it, anywhere in a text. One underscore fewer and it is
  // ordinary text.
  EXPECT_EQ(kClipboardMarker.size(), 22u);
  EXPECT_EQ(kClipboardMarker.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_TRUE(is_clipboard_marker(kClipboardMarker));
  EXPECT_TRUE(is_clipboard_marker("__VELTO_MARKER__"));
  EXPECT_TRUE(is_clipboard_marker("copied __VELTO_MARKER__ text"));
  EXPECT_FALSE(is_clipboard_marker("__VELTO_MARKER_"));

  // What follows the last prompt sign is the command, so "a > b > c" gives "c", and a sign that
  // ends the line, as in "price 50%", leaves nothing. A NUL ends the line before prompts are
  // looked for: otherwise the "$" in the garbage would give "x" instead of "make". That string
  // needs its length of 18, since a plain literal would stop at the NUL.
  const std::pair<std::string, std::string> lines[] = {
      {"~/src % git commit -m fix", "git commit -m fix"},
      {"a > b > c", "c"},
      {"price 50%", ""},
      {"no prompt here ", "no prompt here"},
      {"user@host:~$ ls -la", "ls -la"},
      {"\u276F npm test", "npm test"},
      {"\u2192 cargo build", "cargo build"},
      {std::string("# make\0garbage $ x", 18), "make"},
  };
  for (const auto& [line, expected] : lines) EXPECT_EQ(clean_terminal_line(line), expected) << line;

  // Lines that are empty or hold only NULs are passed over from the end. The prompt stays in the
  // result here, because removing it is the work of clean_terminal_line.
  const std::pair<std::string, std::string> texts[] = {
      {"one\r\ntwo\r\n\r\n", "two"},
      {std::string("prompt $ run\n\0\0\n", 16), "prompt $ run"},
      {"", ""},
      {std::string("\0\0", 2), ""},
  };
  for (const auto& [text, expected] : texts) EXPECT_EQ(last_meaningful_line(text), expected);
}

class CaptureTest : public ::testing::Test {
 protected:
  // A test that returns early at a failed ASSERT may not have waited itself, and its background
  // work must not run on into the next test.
  void TearDown() override { ASSERT_TRUE(wait_for_background(5s)); }
};

// Two formats, so that a restore bringing back only the plain text would not compare equal.
const std::map<std::string, std::string> kUserClipboard{{"image/png", "PNG"}, {"text/plain", "mine"}};

struct CaptureCase {
  const char* name;
  const ChordTable* chords;
  App_ app;
  // May be null. Runs once the application and the clipboard are in place, just before the
  // capture.
  std::function<void(FakeDesktop&)> arrange;
  // An empty string is a capture that succeeded and found nothing; an error carries the exact
  // message expected.
  std::expected<std::string, std::string> expected;
  bool via_ax;
  bool clipboard_kept;  // the user's clipboard is back afterwards
};

// The caret is a byte offset, and an anchor equal to it means that nothing is selected. Chords in
// the ignored list have no effect on the application, which forces the capture on to its next
// attempt.
App_ text_field(std::string text, std::size_t caret, std::vector<Chord> ignored = {}) {
  App_ app;
  app.identity = {"editor", "Editor"};
  app.text = std::move(text);
  app.caret = app.anchor = caret;
  app.ignored = std::move(ignored);
  return app;
}

App_ terminal(std::string text) {
  App_ app;
  app.identity = {"xterm", "XTerm"};
  app.kind = FakeDesktop::AppKind::Terminal;
  app.text = std::move(text);
  // The size is taken from app.text, as the parameter has been moved from by now.
  app.caret = app.anchor = app.input_start = app.text.size();
  return app;
}

TEST_F(CaptureTest, Cases) {
  const ChordTable* mac = &macos_chords();
  const ChordTable* lin = &linux_chords();
  const auto no_ax = [](FakeDesktop& d) {
    // The id has to match the one terminal() sets. With the text value unreadable, the
    // accessibility fallback finds nothing, and the case expects an empty success, not an error.
    d.update_app("xterm", [](App_& a) { a.ax.text_value = std::unexpected(AxError{AxError::kNoValue}); });
  };
  // With the caret at 9, "hello world" gives its first nine bytes, "hello wor". In "line
  // one\nhello world" the first line and its break take 9 bytes, so a caret at 18 is also nine
  // bytes into the second line: a chord that selects to the text start yields both lines, one that
  // selects to the line start only "hello wor". A caret at 0 has nothing before it to copy, so the
  // whole accessibility text is taken.
  const std::vector<CaptureCase> cases = {
      {"text field, Linux chords", lin, text_field("hello world", 9), nullptr, std::string("hello wor"), false, true},
      {"text field, macOS chords", mac, text_field("hello world", 9), nullptr, std::string("hello wor"), false, true},
      {"line-start chord ignored: the text start", lin,
       text_field("line one\nhello world", 18, {lin->select_attempts[0]}), nullptr, std::string("line one\nhello wor"),
       false, true},
      {"macOS: first two chords ignored, the third selects the line", mac,
       text_field("line one\nhello world", 18, {mac->select_attempts[0], mac->select_attempts[1]}), nullptr,
       std::string("hello wor"), false, true},
      {"caret at a line start with lines above", lin, text_field("first\nsecond", 6), nullptr, std::string("first\n"),
       false, true},
      {"caret at the very start: the accessibility text", lin, text_field("hello", 0), nullptr, std::string("hello"),
       true, true},
      {"terminal", lin, terminal(std::string("~/src % make test\n\n\0\0", 21)), nullptr, std::string("make test"), true,
       true},
      {"terminal without accessibility: nothing", lin, terminal("~/src % make"), no_ax, std::string(), false, true},
      {"terminal line that is only a prompt", lin, terminal("~/src % "), nullptr, std::string(), false, true},
      {"clipboard cannot be written", lin, text_field("hello", 5),
       [](FakeDesktop& d) { d.selections.set_clipboard_writable(false); },
       std::unexpected(std::string("clipboard is not writable")), false, true},
      {"clipboard cannot be saved: left to its owner", lin, text_field("hello", 5),
       [](FakeDesktop& d) { d.selections.set_clipboard_readable(false); },
       std::unexpected(std::string(kClipboardNotSaved)), false, true},
      {"copy keystroke fails", lin, text_field("hello", 5),
       [](FakeDesktop& d) {
         // Only the press of C is refused, so the selection chord before it still goes out. The
         // held_keys check in the loop then shows that no key stays down after the error.
         d.keystrokes.fail_key_posts([](Key key, Modifiers, bool down) { return key == Key::C && down; });
       },
       std::unexpected(std::string("Failed to post key-down event: simulated key failure")), false, true},
      // A hung application would take the keystrokes later and select and
      // copy over what the user does by then: none is pressed (the fake
      // answers keys, so a keystroke capture would have read "hello").
      {"the application does not answer accessibility: nothing pressed", lin, text_field("hello", 5),
       [](FakeDesktop& d) {
         d.update_app("editor", [](App_& a) { a.focused_element_error = AxError{AxError::kNoAnswerInTime}; });
       },
       std::unexpected(std::string(kAppNotAnswering)), false, true},
      {"a failed accessibility call (the bus gone) still falls back to keystrokes", lin, text_field("hello", 5),
       [](FakeDesktop& d) {
         d.update_app("editor", [](App_& a) { a.focused_element_error = AxError{AxError::kCannotComplete}; });
       },
       std::string("hello"), false, true},
  };
  for (const CaptureCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.use_chords(*c.chords);
    env.desktop.add_app(c.app);
    env.desktop.set_clipboard(kUserClipboard);
    // Comes after add_app because several cases change the application that was just added.
    if (c.arrange) c.arrange(env.desktop);

    // Stdout is redirected around the capture alone. No ASSERT may stand between the two calls: an
    // early return would leave the redirection on, and googletest allows only one at a time.
    testing::internal::CaptureStdout();
    const auto got = capture_text_to_line_start(env.app);
    const std::string out = testing::internal::GetCapturedStdout();
    // The clipboard is given back in the background, so comparing it before this wait would be a
    // race.
    ASSERT_TRUE(wait_for_background(5s));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(env.state.inline_session.CAPTURED_VIA_AX.load(), c.via_ax);
    EXPECT_TRUE(env.desktop.held_keys().empty());
    // One case made the clipboard unreadable; it is made readable again before its content is
    // compared.
    env.desktop.selections.set_clipboard_readable(true);
    if (c.clipboard_kept) {
      EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
    }
    // Only a capture with text is stored in the session. An error and an empty result both leave
    // the original text unset.
    if (got && !got->empty()) {
      EXPECT_EQ(env.state.inline_session.get_original_text(), *got);
      const std::string line =
          std::string(c.via_ax ? "[InlineMode] AX fallback captured " : "[InlineMode] Keyboard captured ") +
          std::to_string(got->size()) + " chars\n";
      EXPECT_NE(out.find(line), std::string::npos) << out;
    } else {
      EXPECT_FALSE(env.state.inline_session.get_original_text());
    }
  }
}

TEST_F(CaptureTest, KeyboardCaptureLeavesTheSelectionAndRestoresTheClipboardLater) {
  FakeEnvironment env;
  env.desktop.add_app(text_field("hello world", 9));
  env.desktop.set_clipboard(kUserClipboard);
  ASSERT_EQ(capture_text_to_line_start(env.app), "hello wor");
  ASSERT_TRUE(wait_for_background(5s));
  std::uint64_t marked = 0, copied = 0, restored = 0;
  for (const auto& action : env.desktop.actions()) {
    if (action.what == "clipboard write " + kClipboardMarker) marked = action.at;
    if (action.what == "copy hello wor") copied = action.at;
    if (action.what == "clipboard restore") restored = action.at;
  }
  // The application selects and copies at once: no pause waits longer than
  // the keystrokes take.
  EXPECT_EQ(copied - marked, 10u);
  EXPECT_GE(restored - copied, 10u + 200u);
  const App_ editor = env.desktop.app("editor");
  // The selection made for the copy is still there, over bytes 0 to 9. Taking the minimum and
  // maximum accepts it in either direction.
  EXPECT_EQ(std::min(editor.caret, editor.anchor), 0u);
  EXPECT_EQ(std::max(editor.caret, editor.anchor), 9u);
}

// On Linux a terminal's copy and selection keys are the shell's (Control+C
// interrupts the command being typed): its line is read without a keystroke
// and without touching the clipboard. macOS terminals keep the keystrokes.
TEST_F(CaptureTest, LinuxTerminalsAreReadWithoutKeystrokes) {
  // The rows all use the same fake terminal, so only the application's name and the chord table
  // decide whether keys are pressed. "KITTY" shows that case does not matter in the name, and
  // "Gedit" gets keystrokes although the fake behaves as a terminal.
  struct Case {
    const ChordTable* chords;
    std::string app_name;
    bool keys_expected;
  };
  const Case cases[] = {
      {&linux_chords(), "XTerm", false}, {&linux_chords(), "gnome-terminal-server", false},
      {&linux_chords(), "KITTY", false}, {&linux_chords(), "Gedit", true},
      {&macos_chords(), "XTerm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_name + " with the " + std::string(c.chords->platform) + " chords");
    FakeEnvironment env;
    env.use_chords(*c.chords);
    App_ app = terminal("~/src % make test");
    app.identity.name = c.app_name;
    env.desktop.add_app(app);
    env.desktop.set_clipboard(kUserClipboard);
    const auto got = capture_text_to_line_start(env.app);
    ASSERT_TRUE(wait_for_background(5s));
    EXPECT_EQ(got, std::string("make test"));
    // True for the rows with keystrokes too: those yield no text in this terminal, and the capture
    // then falls back to accessibility.
    EXPECT_TRUE(env.state.inline_session.CAPTURED_VIA_AX.load());
    EXPECT_EQ(!env.desktop.posted_keys().empty(), c.keys_expected);
    bool marker_written = false;
    for (const auto& action : env.desktop.actions())
      marker_written |= action.what == "clipboard write " + kClipboardMarker;
    EXPECT_EQ(marker_written, c.keys_expected);
    // Holds on both paths, whether the clipboard was never touched or was overwritten by the
    // marker and then restored.
    EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
  }
}

// In a terminal the text the user selected there (the primary selection) is
// read first, without a keystroke; a selection held elsewhere, or a blank
// one, is not theirs to transform here. Other applications keep the keyboard.
TEST_F(CaptureTest, TerminalSelectionComesFirst) {
  struct Case {
    const char* name;
    App_ app;
    std::optional<std::string> primary;
    // The id of the application holding the primary selection. The selection counts only when this
    // is the terminal being read.
    std::string primary_owner;
    bool accessible;
    std::string expected;
    bool from_selection;
    bool via_ax;
  };
  App_ browser = text_field("", 0);
  browser.identity = {"browser", "Chromium"};
  // A selection is trimmed before use, so "  Hola mundo\n" becomes the 10 bytes "Hola mundo", and
  // one of only white space counts as none, which leaves the line's "make".
  const Case cases[] = {
      {"selection made in the terminal", terminal("~/src % make"), "  Hola mundo\n", "xterm", true, "Hola mundo", true,
       false},
      {"selection made in the terminal, no accessibility", terminal("~/src % make"), "Hola mundo", "xterm", false,
       "Hola mundo", true, false},
      {"selection made in another application", terminal("~/src % make"), "elsewhere", "browser", true, "make", false,
       true},
      {"selection elsewhere and no accessibility: nothing", terminal("~/src % make"), "elsewhere", "browser", false, "",
       false, false},
      {"blank selection in the terminal", terminal("~/src % make"), " \n", "xterm", true, "make", false, true},
      {"text field: the keyboard, whatever is selected", text_field("hello world", 9), "world", "editor", true,
       "hello wor", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    // Present in every case so that it can own a selection; the text is expected from the
    // application added after it.
    env.desktop.add_app(browser, false);
    env.desktop.add_app(c.app);
    if (!c.accessible) {
      env.desktop.update_app(c.app.identity.id,
                             [](App_& a) { a.ax.text_value = std::unexpected(AxError{AxError::kNoValue}); });
    }
    env.desktop.set_clipboard(kUserClipboard);
    env.desktop.set_primary(c.primary, c.primary_owner);
    testing::internal::CaptureStdout();
    const auto got = capture_text_to_line_start(env.app);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wait_for_background(5s));
    EXPECT_EQ(got, c.expected);
    // Both flags are false for a keyboard capture, and also when nothing was captured.
    EXPECT_EQ(env.state.inline_session.CAPTURED_FROM_SELECTION.load(), c.from_selection);
    EXPECT_EQ(env.state.inline_session.CAPTURED_VIA_AX.load(), c.via_ax);
    if (c.from_selection) {
      EXPECT_NE(out.find("[InlineMode] Selection captured " + std::to_string(c.expected.size()) + " chars\n"),
                std::string::npos);
      EXPECT_TRUE(env.desktop.posted_keys().empty());
    }
    // Nothing captured is stored as no text at all, which value_or turns into the empty string the
    // case expects.
    EXPECT_EQ(env.state.inline_session.get_original_text().value_or(""), c.expected);
    EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
    EXPECT_EQ(env.desktop.primary(), c.primary);
  }
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// Each pause after a selection or a copy keystroke lasts until the selection
// it should change has changed, and never longer than the fixed pause it
// replaces (the chord's own pause and the settle time after it).
TEST_F(CaptureTest, PausesEndWhenTheSelectionChanges) {
  const ChordTable& lin = linux_chords();
  struct Case {
    const char* name;
    App_ app;
    std::string expected;
    std::uint64_t marker_to_copy_ms;  // clipboard marker written -> the copy that worked
  };
  // The second row adds up to 430 ms: 150 waiting for a selection that does not change, 250
  // waiting for a copy that does not come, and three keystroke steps of 10. The first row has a
  // single step of 10.
  const Case cases[] = {
      {"selects and copies at once", text_field("hello world", 9), "hello wor", 10},
      {"the first selection keystroke does nothing: both its waits last their bound",
       text_field("line one\nhello world", 18, {lin.select_attempts[0]}), "line one\nhello wor",
       10 + (50 + 100) + 10 + (100 + 150) + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.use_chords(lin);
    env.desktop.add_app(c.app);
    env.desktop.set_clipboard(kUserClipboard);
    ASSERT_EQ(capture_text_to_line_start(env.app), c.expected);
    ASSERT_TRUE(wait_for_background(5s));
    std::uint64_t marked = 0, copied = 0;
    for (const auto& action : env.desktop.actions()) {
      if (action.what == "clipboard write " + kClipboardMarker) marked = action.at;
      if (action.what == "copy " + c.expected) copied = action.at;
    }
    // Zero stands for an action that was not found. This has to be ruled out first, because the
    // subtraction below is unsigned and would wrap around.
    ASSERT_TRUE(marked && copied);
    EXPECT_EQ(copied - marked, c.marker_to_copy_ms);
    EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
  }
}

App_ editable_field(std::string text, std::size_t caret) {
  App_ app = text_field(std::move(text), caret);
  // Without this flag the same field is read with keystrokes, as the "not editable" case shows.
  app.editable_text = true;
  return app;
}

// Where the focused element offers editable text, its line is read through
// accessibility alone; wherever an answer does not add up, the keystroke
// capture runs as before.
TEST_F(CaptureTest, EditableTextIsReadThroughAccessibilityOrFallsBackToKeystrokes) {
  struct Case {
    const char* name;
    App_ app;
    // Changes the application before it is added to the desktop, unlike the arrange step of
    // CaptureCase, which gets the desktop itself.
    std::function<void(App_&)> arrange;
    std::string expected;
    bool through_accessibility;
  };
  // In "Dear team,\nhello world" the second line starts at byte 11, so a caret at 20 gives "hello
  // wor" again. With the anchor at 11, the selection chord moves only the caret end, so the
  // keystrokes copy bytes 0 to 11, the whole "hello world". After "first\n" the caret's line is
  // empty, and the keystrokes take the line above.
  const std::vector<Case> cases = {
      {"editable text", editable_field("hello world", 9), nullptr, "hello wor", true},
      {"lines above: only the caret's line", editable_field("Dear team,\nhello world", 20), nullptr, "hello wor", true},
      {"not editable", text_field("hello world", 9), nullptr, "hello wor", false},
      {"an application known to misreport", editable_field("hello world", 9),
       [](App_& a) { a.identity.name = "jetbrains-idea"; }, "hello wor", false},
      {"Firefox, whose text areas keep their text when written to", editable_field("hello world", 9),
       [](App_& a) { a.identity.name = "Firefox-esr"; }, "hello wor", false},
      {"caret offset past the text", editable_field("hello world", 9),
       [](App_& a) {
         // The text has 11 bytes, so an offset of 40 cannot be a caret position in it.
         a.ax.selected_range = TextRange{40, 0};
       },
       "hello wor", false},
      {"negative caret offset", editable_field("hello world", 9),
       [](App_& a) {
         a.ax.selected_range = TextRange{-1, 0};
       },
       "hello wor", false},
      {"the whole text and the range around the caret disagree", editable_field("hello world", 9),
       [](App_& a) { a.ax.text_value = std::string("goodbye world"); }, "hello wor", false},
      {"the caret offset cannot be read", editable_field("hello world", 9),
       [](App_& a) { a.ax.selected_range = std::unexpected(AxError{AxError::kCannotComplete}); }, "hello wor", false},
      {"no focused element", editable_field("hello world", 9),
       [](App_& a) { a.focused_element_error = AxError{AxError::kNoValue}; }, "hello wor", false},
      {"text is selected", editable_field("hello world", 9), [](App_& a) { a.anchor = 11; }, "hello world", false},
      {"nothing before the caret on its line", editable_field("first\n", 6), nullptr, "first\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEnvironment env;
    env.use_chords(linux_chords());
    App_ app = c.app;
    if (c.arrange) c.arrange(app);
    env.desktop.add_app(app);
    env.desktop.set_clipboard(kUserClipboard);
    testing::internal::CaptureStdout();
    const auto got = capture_text_to_line_start(env.app);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(wait_for_background(5s));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(env.state.inline_session.get_original_text(), c.expected);
    // The session holds an accessible line only when the text was read this way; after a keystroke
    // capture it has to be absent.
    const auto line = env.state.inline_session.get_accessible_line();
    EXPECT_EQ(line.has_value(), c.through_accessibility);
    // False even when accessibility supplied the line: the flag marks only the fallback used when
    // other means gave no text.
    EXPECT_FALSE(env.state.inline_session.CAPTURED_VIA_AX.load());
    EXPECT_EQ(env.desktop.posted_keys().empty(), c.through_accessibility);
    bool clipboard_touched = false;
    // Matches each action whose name begins with "clipboard", so the marker write and the restore
    // both count.
    for (const auto& action : env.desktop.actions()) clipboard_touched |= action.what.starts_with("clipboard");
    EXPECT_EQ(clipboard_touched, !c.through_accessibility);
    EXPECT_EQ(env.desktop.clipboard(), kUserClipboard);
    if (c.through_accessibility) {
      EXPECT_EQ(line->text, c.expected);
      // The stored range ends exactly at the caret. For the two-line text it starts at 11 with
      // length 9, which makes 20.
      EXPECT_EQ(line->range.location + line->range.length, static_cast<std::int64_t>(app.caret));
      EXPECT_NE(out.find("[InlineMode] Accessibility captured " + std::to_string(c.expected.size()) + " chars\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find("[InlineMode] Capturing with keystrokes: "), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace velto
