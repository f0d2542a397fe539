// Keystrokes, focus, accessibility and screens of the X11 desktop, against
// zenity's GTK dialogs and xterm.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <cmath>
#include <mutex>
#include <thread>

#include "desktop/permissions.hpp"
#include "inline_mode/accessible_line.hpp"
#include "platform/linux/atspi/thread.hpp"
#include "platform/linux/x11/desktop.hpp"
#include "support.hpp"
#include <glib.h>
// After gtest: Xlib's macros would break its templates.
#include <X11/Xlib.h>

using namespace velto;
using namespace velto::x11test;

namespace {

// The desktop's toolkit setting the tests switch on lives in this process's
// memory, never in the settings of the user running them. Set before main:
// the settings backend is chosen once, at its first use.
const bool kSettingsInMemory = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

std::shared_ptr<Desktop> make_desktop(int window_scale = 1) {
  X11DesktopOptions options;
  options.window_scale = window_scale;
  return make_x11_desktop(options);
}

void keystroke(Desktop& desktop, Key key, Modifiers modifiers = {}) {
  ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, true).has_value());
  pause_ms(10);
  ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, false).has_value());
  pause_ms(30);
}

bool key_held(const char* keysym) {
  Display* d = XOpenDisplay(nullptr);
  char keys[32] = {};
  XQueryKeymap(d, keys);
  const KeyCode kc = XKeysymToKeycode(d, XStringToKeysym(keysym));
  XCloseDisplay(d);
  return kc && (keys[kc / 8] & (1 << (kc % 8)));
}

struct EntryDialog {
  Child app;
  unsigned long window = 0;
  // scale: GTK's window scale for the dialog (GDK_SCALE).
  explicit EntryDialog(const std::string& text = "", int scale = 1)
      : app({"env", "GDK_SCALE=" + std::to_string(scale), "zenity", "--entry", "--title=velto-entry",
             "--entry-text=" + text}) {
    window = app.window();
    if (window) focus(window);
    pause_ms(300);  // the entry takes the focus once the dialog is mapped
  }
};

}  // namespace

TEST(Keys, KeystrokesReachTheFocusedApplication) {
  auto desktop = make_desktop();
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  keystroke(*desktop, Key::H);
  keystroke(*desktop, Key::I, Modifier::Shift);
  keystroke(*desktop, Key::H);
  EXPECT_EQ(copy_out_of_focused_field(), "hIh");
}

TEST(Keys, ChordsSelectCopyAndPaste) {
  auto desktop = make_desktop();
  EntryDialog dialog("hello world");
  ASSERT_NE(dialog.window, 0u);
  // Caret at the end; Shift+Home selects to the line start, Control+C copies.
  sh("xdotool key End");
  keystroke(*desktop, Key::Home, Modifier::Shift);
  keystroke(*desktop, Key::C, Modifier::Control);
  pause_ms(100);
  EXPECT_EQ(sh("timeout 3 xclip -selection clipboard -o"), "hello world");
  ASSERT_TRUE(set_clipboard("pasted"));
  keystroke(*desktop, Key::V, Modifier::Control);  // replaces the selection
  keystroke(*desktop, Key::Left);
  EXPECT_EQ(copy_out_of_focused_field(), "pasted");
}

TEST(Keys, AHeldAltIsReleasedForTheChordAndGivenBack) {
  auto desktop = make_desktop();
  TapRunner<std::shared_ptr<Desktop>, InputEvent, TapDecision> tap(desktop,
                                                                   [](const InputEvent&) { return TapDecision::Pass; });
  EntryDialog dialog("abc");
  ASSERT_NE(dialog.window, 0u);
  pause_ms(200);
  sh("xdotool keydown alt");
  ASSERT_TRUE(key_held("Alt_L"));
  // Control+A with Alt still held would not select all in GTK (it would be
  // Control+Alt+A); with Alt released first it does, and typing replaces all.
  keystroke(*desktop, Key::A, Modifier::Control);
  EXPECT_TRUE(key_held("Alt_L"));  // the user still holds it: given back
  sh("xdotool keyup alt");
  keystroke(*desktop, Key::H);
  EXPECT_EQ(copy_out_of_focused_field(), "h");
  EXPECT_FALSE(key_held("Control_L"));
  EXPECT_FALSE(key_held("Alt_L"));
}

TEST(Keys, AKeysymMissingFromTheLayoutIsTypedThroughASpareKeycode) {
  auto desktop = make_desktop();
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  const std::string before = sh("xmodmap -pke");
  sh("setxkbmap ru");
  pause_ms(200);
  keystroke(*desktop, Key::H);
  keystroke(*desktop, Key::I);
  sh("setxkbmap us");
  pause_ms(200);
  EXPECT_EQ(copy_out_of_focused_field(), "hi");
  EXPECT_EQ(sh("xmodmap -pke"), before);  // the spare keycode is free again
}

TEST(Focus, FrontmostWindowIsRecordedAndActivatedAgain) {
  auto desktop = make_desktop();
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  auto app = desktop->windows().frontmost_app();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(std::stoul(app->id, nullptr, 0), dialog.window);
  EXPECT_EQ(app->name, "Zenity");

  Child xterm({"xterm", "-title", "velto-xterm"});
  auto other = xterm.window();
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(focus(other));
  ASSERT_EQ(desktop->windows().frontmost_app()->name, "XTerm");

  const auto start = std::chrono::steady_clock::now();
  desktop->windows().activate_app(*app);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(active_window(), dialog.window);  // active when the call returns
  EXPECT_LT(spent, std::chrono::milliseconds(600));
}

TEST(Focus, TheOpenApplicationsAreListedByClassOnceEach) {
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  Child first({"xterm", "-title", "velto-xterm-1"});
  Child second({"xterm", "-title", "velto-xterm-2"});
  ASSERT_NE(first.window(), 0u);
  ASSERT_NE(second.window(), 0u);
  auto ids = make_desktop()->windows().open_app_ids();
  std::ranges::sort(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"XTerm", "Zenity"}));
  // The program's own windows are left out.
  X11DesktopOptions options;
  options.own_wm_class = "Zenity";
  EXPECT_EQ(make_x11_desktop(options)->windows().open_app_ids(), std::vector<std::string>{"XTerm"});
}

TEST(Focus, AClosedWindowIsNotWaitedFor) {
  auto desktop = make_desktop();
  std::optional<AppIdentity> app;
  {
    EntryDialog dialog;
    ASSERT_NE(dialog.window, 0u);
    app = desktop->windows().frontmost_app();
    ASSERT_TRUE(app.has_value());
  }
  pause_ms(200);
  const auto start = std::chrono::steady_clock::now();
  desktop->windows().activate_app(*app);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  desktop->windows().activate_app(AppIdentity{"not-a-window", "x"});
}

TEST(Session, TheDesktopReportsTheSessionItWasFoundIn) {
  // Through XWayland the desktop is an X11 one, and says what the Wayland
  // session it runs in lacks (the banner, the tray and the start read it).
  X11DesktopOptions options;
  options.session = {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}};
  auto desktop = make_x11_desktop(options);
  EXPECT_EQ(desktop->session().kind, SessionKind::Wayland);
  EXPECT_EQ(desktop->session().missing, (std::vector<std::string>{kMissingGlobalTrigger, kMissingNativeTyping}));
  EXPECT_TRUE(desktop->session().through_xwayland);
  EXPECT_EQ(make_x11_desktop({})->session().kind, SessionKind::X11);
  EXPECT_FALSE(make_x11_desktop({})->session().through_xwayland);
}

TEST(Focus, OwnWindowsAreNeverRecorded) {
  X11DesktopOptions options;
  options.own_wm_class = "Zenity";  // pretend the dialog is ours
  auto desktop = make_x11_desktop(options);
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  EXPECT_FALSE(desktop->windows().frontmost_app().has_value());
}

namespace {

struct CaretFixture {
  std::shared_ptr<Desktop> desktop = make_desktop();
  std::optional<AxElement> element;
  void find_focus() {
    wait_until([&] {
      auto e = desktop->accessible_text().focused_element();
      if (e) element = *e;
      return e.has_value();
    });
  }
  template <typename T>
  static std::optional<T> value(const AxAnswer<T>& answer) {
    if (!answer) return std::nullopt;
    return *answer;
  }
  std::optional<Rect> caret_bounds() {
    auto range = value(desktop->accessible_text().selected_range(*element));
    if (!range) return std::nullopt;
    return value(desktop->accessible_text().bounds_for_range(*element, TextRange{range->location + range->length, 0}));
  }
};

}  // namespace

TEST(Accessibility, EntryTextSelectionAndCaret) {
  CaretFixture f;
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool type --delay 20 'hello wor'");
  f.find_focus();
  ASSERT_TRUE(f.element.has_value());
  EXPECT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "hello wor");
  EXPECT_EQ(f.value(f.desktop->accessible_text().selected_text(*f.element)).value_or("?"), "");
  auto range = f.value(f.desktop->accessible_text().selected_range(*f.element));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->location, 9);
  EXPECT_EQ(range->length, 0);

  auto position = f.value(f.desktop->accessible_text().element_position(*f.element));
  auto size = f.value(f.desktop->accessible_text().element_size(*f.element));
  ASSERT_TRUE(position && size);
  auto caret = f.caret_bounds();
  ASSERT_TRUE(caret.has_value());
  // The caret lies inside the entry, on its text line, right of its start.
  EXPECT_GT(caret->x, position->x + 20);
  EXPECT_LT(caret->x, position->x + size->width);
  EXPECT_GE(caret->y, position->y);
  EXPECT_LE(caret->y + caret->height, position->y + size->height + 1);
  EXPECT_GT(caret->height, 5);

  // Typing two more letters moves the caret right by about two letters.
  sh("xdotool type --delay 20 'ld'");
  pause_ms(200);
  auto after = f.caret_bounds();
  ASSERT_TRUE(after.has_value());
  EXPECT_GT(after->x - caret->x, 6);
  EXPECT_LT(after->x - caret->x, 40);
  EXPECT_DOUBLE_EQ(after->y, caret->y);

  // A selection is reported as text and range.
  sh("xdotool key shift+Home");
  pause_ms(200);
  EXPECT_EQ(f.value(f.desktop->accessible_text().selected_text(*f.element)).value_or("?"), "hello world");
  range = f.value(f.desktop->accessible_text().selected_range(*f.element));
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->location, 0);
  EXPECT_EQ(range->length, 11);
}

TEST(Accessibility, MultiLineTextViewGivesItsWholeText) {
  CaretFixture f;
  Child dialog({"zenity", "--text-info", "--editable", "--title=velto-text"});
  auto window = dialog.window();
  ASSERT_NE(window, 0u);
  focus(window);
  pause_ms(300);
  sh("xdotool type --delay 15 'first line'; xdotool key Return; xdotool type --delay 15 'second'");
  f.find_focus();
  ASSERT_TRUE(f.element.has_value());
  EXPECT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "first line\nsecond");
  auto caret = f.caret_bounds();
  ASSERT_TRUE(caret.has_value());
  sh("xdotool key Up");
  pause_ms(200);
  auto line_above = f.caret_bounds();
  ASSERT_TRUE(line_above.has_value());
  EXPECT_LT(line_above->y, caret->y);  // one line up
  EXPECT_NEAR(line_above->y + line_above->height, caret->y, 6);
}

// GTK's entry and text view offer editable text: a range reads back as the
// text holds it (offsets in characters) and is replaced in place, the caret
// after the new text.
TEST(Accessibility, EditableTextIsReadAndReplacedInPlace) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string typed_line;
  };
  const Case cases[] = {
      {"entry", {"zenity", "--entry", "--title=velto-entry"}, "café world"},
      {"text view", {"zenity", "--text-info", "--editable", "--title=velto-text"}, "café world"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaretFixture f;
    Child dialog(c.argv);
    auto window = dialog.window();
    ASSERT_NE(window, 0u);
    focus(window);
    pause_ms(300);
    sh("xdotool type --delay 20 '" + c.typed_line + "'");
    f.find_focus();
    ASSERT_TRUE(f.element.has_value());
    EXPECT_EQ(f.value(f.desktop->accessible_text().text_is_editable(*f.element)), std::optional<bool>(true));
    EXPECT_EQ(f.value(f.desktop->accessible_text().text_in_range(*f.element, TextRange{0, 4})).value_or("?"), "café");
    EXPECT_EQ(f.value(f.desktop->accessible_text().text_in_range(*f.element, TextRange{5, 5})).value_or("?"), "world");
    auto replaced = f.desktop->accessible_text().replace_text(*f.element, TextRange{0, 4}, "thé ✓");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().code;
    pause_ms(100);
    EXPECT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "thé ✓ world");
    auto caret = f.value(f.desktop->accessible_text().selected_range(*f.element));
    ASSERT_TRUE(caret.has_value());
    EXPECT_EQ(caret->location, 5);  // after "thé ✓", in characters
    ASSERT_TRUE(f.desktop->accessible_text().replace_text(*f.element, TextRange{11, 0}, "!").has_value());
    pause_ms(100);
    EXPECT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "thé ✓ world!");
  }
}

// A GTK entry with visibility off (a password dialog's) says it hides its
// characters; a plain one does not, and a password entry's line is never
// read through accessibility.
TEST(Accessibility, APasswordEntryHidesItsText) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool hides;
  };
  const Case cases[] = {
      {"plain entry", {"zenity", "--entry", "--title=velto-entry"}, false},
      {"entry with hidden text", {"zenity", "--entry", "--hide-text", "--title=velto-entry"}, true},
      {"password dialog", {"zenity", "--password", "--title=velto-entry"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaretFixture f;
    Child dialog(c.argv);
    auto window = dialog.window();
    ASSERT_NE(window, 0u);
    focus(window);
    pause_ms(300);
    sh("xdotool type --delay 20 'hunter2'");
    f.find_focus();
    ASSERT_TRUE(f.element.has_value());
    EXPECT_EQ(f.value(f.desktop->accessible_text().hides_its_text(*f.element)), std::optional<bool>(c.hides));
    EXPECT_EQ(focused_element_hides_its_text(f.desktop->accessible_text()), c.hides);
    EXPECT_EQ(read_accessible_line(f.desktop->accessible_text(), f.desktop->windows()).has_value(), !c.hides);
  }
}

// The browsers' <input type=password> hides its characters, and its line is
// never read through accessibility; the page's text input beside it (a Tab
// away) does not. One start of each browser, a page of its own.
TEST(Accessibility, ABrowserPasswordInputHidesItsText) {
  char dir_template[] = "/tmp/velto-browser-XXXXXX";
  const char* dir = ::mkdtemp(dir_template);
  ASSERT_NE(dir, nullptr);
  const std::string home(dir);
  sh("printf '%s' '<!doctype html><title>Velto password page</title>"
     "<input type=password id=secret autofocus> <input type=text id=plain>' > " +
     home + "/page.html");
  sh("mkdir -p " + home +
     "/firefox && printf '%s\n' "
     "'user_pref(\"browser.shell.checkDefaultBrowser\", false);' "
     "'user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);' "
     "'user_pref(\"browser.aboutwelcome.enabled\", false);' "
     "'user_pref(\"accessibility.force_disabled\", -1);' > " +
     home + "/firefox/user.js");
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  const std::string page = "file://" + home + "/page.html";
  const Case cases[] = {
      {"chromium",
       {"chromium", "--user-data-dir=" + home + "/chromium", "--no-first-run", "--no-default-browser-check",
        "--password-store=basic", "--no-sandbox", "--force-renderer-accessibility", "--disable-features=Translate",
        "--new-window", page}},
      // Firefox turns its accessibility on for an assistive technology it is told of.
      {"firefox",
       {"env", "GNOME_ACCESSIBILITY=1", "firefox-esr", "--no-remote", "--new-instance", "--profile", home + "/firefox",
        page}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaretFixture f;
    Child browser(c.argv);
    unsigned long window = 0;
    ASSERT_TRUE(wait_until(
        [&] {
          const std::string out = trim(sh("xdotool search --onlyvisible --pid " + std::to_string(browser.pid()) +
                                          " --name 'Velto password page' 2>/dev/null | head -n1"));
          if (!out.empty()) window = std::stoul(out);
          return window != 0;
        },
        std::chrono::milliseconds(30000)));
    focus(window);
    // The page takes the focus and its accessibility tree a moment after the window shows.
    ASSERT_TRUE(wait_until(
        [&] {
          auto element = f.desktop->accessible_text().focused_element();
          if (!element) return false;
          auto hides = f.desktop->accessible_text().hides_its_text(*element);
          return hides && *hides;
        },
        std::chrono::milliseconds(15000)));
    sh("xdotool type --delay 20 'hunter2'");
    pause_ms(300);
    EXPECT_TRUE(focused_element_hides_its_text(f.desktop->accessible_text()));
    auto line = read_accessible_line(f.desktop->accessible_text(), f.desktop->windows());
    ASSERT_FALSE(line.has_value()) << line->text;
    EXPECT_EQ(line.error(), "the focused element hides its text");

    // The text input beside it does not hide its text (whether its line is
    // read through accessibility is the browser's matter, not this one's).
    sh("xdotool key Tab && xdotool type --delay 20 'hello wor'");
    EXPECT_TRUE(wait_until([&] { return !focused_element_hides_its_text(f.desktop->accessible_text()); }));
  }
  sh("rm -rf " + home);
}

// A write the caller stopped waiting for (the thread that makes the
// accessibility calls was busy past the bound) is dropped, never made later:
// by then the caller may have pasted the answer instead.
TEST(Accessibility, AWriteThatTimedOutNeverLandsLater) {
  CaretFixture f;
  EntryDialog dialog("hello world");
  ASSERT_NE(dialog.window, 0u);
  f.find_focus();
  ASSERT_TRUE(f.element.has_value());
  ASSERT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "hello world");
  // Holds the accessibility thread past the call bound (1.5 s).
  atspi::AccessibilityThread::instance().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
  auto written = f.desktop->accessible_text().replace_text(*f.element, TextRange{0, 5}, "howdy");
  EXPECT_FALSE(written.has_value());
  pause_ms(1500);  // the thread is free again and ran what was queued
  EXPECT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "hello world");
}

// An application that stops answering (a GTK entry whose main loop blocks,
// still on the accessibility bus) costs each question at most its bound and
// says so (kNoAnswerInTime, not a failure the capture would fall back from
// with keystrokes). A change asked meanwhile is never sent: the entry, once
// it answers again, holds its text as it was, and answers again.
TEST(Accessibility, AnApplicationThatStopsAnsweringCostsEachQuestionItsBound) {
  CaretFixture f;
  Child entry({"/usr/bin/python3", VELTO_SOURCE_DIR "/tests/x11/tools/hanging_entry.py", "velto-hanging", "8"});
  const auto window = entry.window();
  ASSERT_NE(window, 0u);
  focus(window);
  pause_ms(300);
  sh("xdotool type --delay 20 'hello'");
  f.find_focus();
  ASSERT_TRUE(f.element.has_value());
  ASSERT_EQ(f.value(f.desktop->accessible_text().text_value(*f.element)).value_or("?"), "hello");

  ::kill(entry.pid(), SIGUSR1);
  pause_ms(300);  // the entry's loop takes the signal and blocks
  const auto bound = std::chrono::milliseconds(1500) + std::chrono::milliseconds(300);
  struct Question {
    const char* name;
    std::function<int()> ask;  // the error code; 0 for an answer
  };
  const auto code_of = [](const auto& answer) { return answer ? 0 : answer.error().code; };
  AccessibleText& text = f.desktop->accessible_text();
  const AxElement element = *f.element;
  // The change first: later questions find the entry quieted by the first
  // one's timeout, and the change must not be sent even without that.
  const Question questions[] = {
      {"a change of its text",
       [&] {
         return code_of(text.replace_text(element, TextRange{0, 5}, "howdy"));
       }},
      {"its text", [&] { return code_of(text.text_value(element)); }},
      {"the focused element", [&] { return code_of(text.focused_element()); }},
  };
  for (const Question& q : questions) {
    SCOPED_TRACE(q.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(q.ask(), AxError::kNoAnswerInTime);
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
  }
  // Once it answers again, nothing asked while it hung has changed its text.
  std::optional<std::string> after;
  ASSERT_TRUE(wait_until(
      [&] {
        after = f.value(text.text_value(element));
        return after.has_value();
      },
      std::chrono::milliseconds(10000)));
  pause_ms(300);  // whatever it had queued is handled by now
  EXPECT_EQ(f.value(text.text_value(element)).value_or("?"), "hello");
  EXPECT_TRUE(text.focused_element().has_value());
}

// Copies and selections are seen as they happen (XFixes): a wait ends with
// the change, and lasts its bound when nothing changes.
TEST(Selections, ChangesAreSeenAsTheyHappen) {
  auto desktop = make_desktop();
  EntryDialog dialog("select me");
  ASSERT_NE(dialog.window, 0u);
  keystroke(*desktop, Key::End);  // the entry selected its text when it took the focus
  pause_ms(100);
  const std::uint64_t primary = desktop->selections().changes(SelectionKind::Primary);
  keystroke(*desktop, Key::Home, Modifier::Shift);
  EXPECT_TRUE(desktop->selections().wait_for_change(SelectionKind::Primary, primary, std::chrono::seconds(2)));

  const std::uint64_t clipboard = desktop->selections().changes(SelectionKind::Clipboard);
  keystroke(*desktop, Key::C, Modifier::Control);
  EXPECT_TRUE(desktop->selections().wait_for_change(SelectionKind::Clipboard, clipboard, std::chrono::seconds(2)));
  EXPECT_EQ(sh("timeout 2 xclip -selection clipboard -o"), "select me");

  const std::uint64_t now = desktop->selections().changes(SelectionKind::Clipboard);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktop->selections().wait_for_change(SelectionKind::Clipboard, now, std::chrono::milliseconds(150)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

TEST(Accessibility, AnApplicationWithoutAccessibilityHasNoFocusedElement) {
  auto desktop = make_desktop();
  EntryDialog dialog("typed");
  ASSERT_NE(dialog.window, 0u);
  ASSERT_TRUE(wait_until([&] { return desktop->accessible_text().focused_element().has_value(); }));
  Child xterm({"xterm"});
  auto window = xterm.window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(focus(window));
  // The entry lost the focus with its window; xterm exposes nothing.
  ASSERT_TRUE(wait_until([&] { return !desktop->accessible_text().focused_element().has_value(); }));
  EXPECT_EQ(desktop->accessible_text().focused_element().error().code, AxError::kNoValue);
}

// The primary selection is read as text, and it counts as the frontmost
// application's only when a window of that application holds it: xterm owns
// it through its text widget, GTK through a hidden window of its own.
TEST(Desktop, PrimarySelectionAndWhoHoldsIt) {
  auto desktop = make_desktop();
  Child xterm({"xterm", "-title", "velto-primary", "-e", "sh", "-c", "echo velto-selected; sleep 60"});
  const auto terminal = xterm.window();
  ASSERT_NE(terminal, 0u);
  ASSERT_TRUE(focus(terminal));
  sh("printf elsewhere | xclip -selection primary -i >/dev/null 2>&1");
  ASSERT_TRUE(
      wait_until([&] { return desktop->selections().read_primary_text() == std::optional<std::string>("elsewhere"); }));
  EXPECT_FALSE(desktop->selections().frontmost_app_holds_primary());

  // A triple click selects the first line of the terminal.
  sh("xdotool mousemove --window " + std::to_string(terminal) + " 30 8 click --repeat 3 --delay 80 1");
  ASSERT_TRUE(wait_until([&] { return desktop->selections().frontmost_app_holds_primary(); }));
  EXPECT_EQ(trim(desktop->selections().read_primary_text().value_or("")), "velto-selected");

  EntryDialog dialog("gtk text");
  ASSERT_NE(dialog.window, 0u);
  sh("xdotool key ctrl+a");
  ASSERT_TRUE(
      wait_until([&] { return desktop->selections().read_primary_text() == std::optional<std::string>("gtk text"); }));
  EXPECT_TRUE(desktop->selections().frontmost_app_holds_primary());
  ASSERT_TRUE(focus(terminal));
  EXPECT_FALSE(desktop->selections().frontmost_app_holds_primary());

  ASSERT_TRUE(desktop->selections().write_primary_text("from the program").has_value());
  EXPECT_EQ(desktop->selections().read_primary_text(), std::optional<std::string>("from the program"));
  EXPECT_FALSE(desktop->selections().frontmost_app_holds_primary());
}

// The screen (1920x1080 device pixels) and the pointer in points of the
// window scale, the unit the panel is placed in; at a scale of 2 a GTK
// application's caret is reported in the same points, inside the screen and
// at half its window's device position.
TEST(Desktop, ScreensMouseAndCaretInPointsOfTheWindowScale) {
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("window scale " + std::to_string(scale));
    CaretFixture f;
    f.desktop = make_desktop(scale);
    auto screens = f.desktop->screens().screens();
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].frame.width, 1920 / scale);
    EXPECT_EQ(screens[0].frame.height, 1080 / scale);
    // openbox reserves nothing without a panel: the work area is the screen.
    EXPECT_EQ(screens[0].visible_frame.width, 1920 / scale);

    sh("xdotool mousemove 321 234");
    auto mouse = f.desktop->screens().mouse_location();
    ASSERT_TRUE(mouse.has_value());
    EXPECT_DOUBLE_EQ(mouse->x, 321.0 / scale);
    EXPECT_DOUBLE_EQ(mouse->y, 234.0 / scale);

    EntryDialog dialog("hello", scale);
    ASSERT_NE(dialog.window, 0u);
    f.find_focus();
    ASSERT_TRUE(f.element.has_value());
    const auto caret = f.caret_bounds();
    ASSERT_TRUE(caret.has_value());
    Display* d = XOpenDisplay(nullptr);
    int wx = 0, wy = 0;
    Window child;
    XWindowAttributes attributes;
    XTranslateCoordinates(d, dialog.window, DefaultRootWindow(d), 0, 0, &wx, &wy, &child);
    XGetWindowAttributes(d, dialog.window, &attributes);
    XCloseDisplay(d);
    EXPECT_GE(caret->x, wx / scale);
    EXPECT_LE(caret->x, (wx + attributes.width) / scale);
    EXPECT_GE(caret->y, wy / scale);
    EXPECT_LE(caret->y + caret->height, (wy + attributes.height) / scale + 1);
    EXPECT_LE(caret->x + caret->width, screens[0].frame.width);
  }
}

TEST(Desktop, Trust) {
  auto desktop = make_desktop();

  ASSERT_TRUE(kSettingsInMemory);
  EXPECT_TRUE(accessibility_trusted(*desktop));
  AccessibilityStatus status = accessibility_status(*desktop);
  EXPECT_TRUE(status.bus_reachable);
  EXPECT_TRUE(status.bus_enabled);
  EXPECT_TRUE(status.keys_injectable);
  EXPECT_TRUE(status.input_watchable);
  // In memory the setting starts at its default, off; none where the schema is not installed.
  const std::optional<bool> setting_before = status.toolkit_setting;
  if (setting_before) {
    EXPECT_FALSE(*setting_before);
  }

  // Switched off for the session: not trusted until it is asked for.
  sh("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
     "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<false>' >/dev/null");
  EXPECT_FALSE(accessibility_trusted(*desktop));
  status = accessibility_status(*desktop);
  EXPECT_TRUE(status.bus_reachable);
  EXPECT_FALSE(status.bus_enabled);

  desktop->accessibility().request();
  EXPECT_TRUE(accessibility_trusted(*desktop));
  status = accessibility_status(*desktop);
  EXPECT_TRUE(status.bus_enabled);
  // The request switched the toolkit setting on where the desktop has it.
  EXPECT_EQ(status.toolkit_setting, setting_before ? std::optional<bool>(true) : std::nullopt);
}
