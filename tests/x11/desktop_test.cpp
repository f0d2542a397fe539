// Keystrokes, focus, accessibility and screens of the X11 desktop, against
// zenity's GTK dialogs and xterm.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <thread>

#include "platform/linux/atspi_accessibility.hpp"
#include "platform/linux/x11_desktop.hpp"
#include "support.hpp"
// After gtest: Xlib's macros would break its templates.
#include <X11/Xlib.h>

using namespace velto;
using namespace velto::x11test;

namespace {

constexpr std::uint16_t kKeyA = 0, kKeyC = 8, kKeyV = 9, kKeyH = 4, kKeyI = 34, kKeyRight = 124,
                        kKeyHome = 115, kKeyLeft = 123;

std::unique_ptr<Desktop> make_desktop() {
  X11DesktopOptions options;
  options.run_own_main_loop = true;
  return make_x11_desktop(options);
}

void keystroke(Desktop& desktop, std::uint16_t key, std::uint64_t flags) {
  ASSERT_TRUE(desktop.post_key(key, flags, true).has_value());
  pause_ms(10);
  ASSERT_TRUE(desktop.post_key(key, flags, false).has_value());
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
  explicit EntryDialog(const std::string& text = "")
      : app({"zenity", "--entry", "--title=velto-entry", "--entry-text=" + text}) {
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
  keystroke(*desktop, kKeyH, 0);
  keystroke(*desktop, kKeyI, kFlagShift);
  keystroke(*desktop, kKeyH, 0);
  EXPECT_EQ(copy_out_of_focused_field(), "hIh");
}

TEST(Keys, ChordsSelectCopyAndPaste) {
  auto desktop = make_desktop();
  EntryDialog dialog("hello world");
  ASSERT_NE(dialog.window, 0u);
  // Caret at the end; Shift+Home selects to the line start, Control+C copies.
  sh("xdotool key End");
  keystroke(*desktop, kKeyHome, kFlagShift);
  keystroke(*desktop, kKeyC, kFlagControl);
  pause_ms(100);
  EXPECT_EQ(sh("timeout 3 xclip -selection clipboard -o"), "hello world");
  ASSERT_TRUE(set_clipboard("pasted"));
  keystroke(*desktop, kKeyV, kFlagControl);  // replaces the selection
  keystroke(*desktop, kKeyLeft, 0);
  EXPECT_EQ(copy_out_of_focused_field(), "pasted");
}

TEST(Keys, AHeldAltIsReleasedForTheChordAndGivenBack) {
  auto desktop = make_desktop();
  TapRunner<std::unique_ptr<Desktop>, InputEvent, TapDecision> tap(
      desktop, [](const InputEvent&) { return TapDecision::Pass; });
  EntryDialog dialog("abc");
  ASSERT_NE(dialog.window, 0u);
  pause_ms(200);
  sh("xdotool keydown alt");
  ASSERT_TRUE(key_held("Alt_L"));
  // Control+A with Alt still held would not select all in GTK (it would be
  // Control+Alt+A); with Alt released first it does, and typing replaces all.
  keystroke(*desktop, kKeyA, kFlagControl);
  EXPECT_TRUE(key_held("Alt_L"));  // the user still holds it: given back
  sh("xdotool keyup alt");
  keystroke(*desktop, kKeyH, 0);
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
  keystroke(*desktop, kKeyH, 0);
  keystroke(*desktop, kKeyI, 0);
  sh("setxkbmap us");
  pause_ms(200);
  EXPECT_EQ(copy_out_of_focused_field(), "hi");
  EXPECT_EQ(sh("xmodmap -pke"), before);  // the spare keycode is free again
}

TEST(Focus, FrontmostWindowIsRecordedAndActivatedAgain) {
  auto desktop = make_desktop();
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  auto app = desktop->frontmost_app();
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(std::stoul(app->id, nullptr, 0), dialog.window);
  EXPECT_EQ(app->name, "Zenity");

  Child xterm({"xterm", "-title", "velto-xterm"});
  auto other = xterm.window();
  ASSERT_NE(other, 0u);
  ASSERT_TRUE(focus(other));
  ASSERT_EQ(desktop->frontmost_app()->name, "XTerm");

  const auto start = std::chrono::steady_clock::now();
  desktop->activate_app(*app);
  const auto spent = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(active_window(), dialog.window);  // active when the call returns
  EXPECT_LT(spent, std::chrono::milliseconds(600));
}

TEST(Focus, AClosedWindowIsNotWaitedFor) {
  auto desktop = make_desktop();
  std::optional<AppIdentity> app;
  {
    EntryDialog dialog;
    ASSERT_NE(dialog.window, 0u);
    app = desktop->frontmost_app();
    ASSERT_TRUE(app.has_value());
  }
  pause_ms(200);
  const auto start = std::chrono::steady_clock::now();
  desktop->activate_app(*app);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  desktop->activate_app(AppIdentity{"not-a-window", "x"});
}

TEST(Focus, OwnWindowsAreNeverRecorded) {
  X11DesktopOptions options;
  options.own_wm_class = "Zenity";  // pretend the dialog is ours
  auto desktop = make_x11_desktop(options);
  EntryDialog dialog;
  ASSERT_NE(dialog.window, 0u);
  EXPECT_FALSE(desktop->frontmost_app().has_value());
}

namespace {

struct CaretFixture {
  std::unique_ptr<Desktop> desktop = make_desktop();
  std::optional<AxElement> element;
  void find_focus() {
    wait_until([&] {
      auto e = desktop->focused_element();
      if (e) element = *e;
      return e.has_value();
    });
  }
  template <typename T>
  std::optional<T> get(const std::string& name) {
    auto v = desktop->attribute(*element, name);
    if (!v) return std::nullopt;
    if (auto* t = std::get_if<T>(&*v)) return *t;
    return std::nullopt;
  }
  std::optional<Rect> caret_bounds() {
    auto range = get<TextRange>("AXSelectedTextRange");
    if (!range) return std::nullopt;
    auto v = desktop->parameterized_attribute(*element, "AXBoundsForRange",
                                              TextRange{range->location + range->length, 0});
    if (!v) return std::nullopt;
    if (auto* r = std::get_if<Rect>(&*v)) return *r;
    return std::nullopt;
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
  EXPECT_EQ(f.get<std::string>("AXValue").value_or("?"), "hello wor");
  EXPECT_EQ(f.get<std::string>("AXSelectedText").value_or("?"), "");
  auto range = f.get<TextRange>("AXSelectedTextRange");
  ASSERT_TRUE(range.has_value());
  EXPECT_EQ(range->location, 9);
  EXPECT_EQ(range->length, 0);

  auto position = f.get<Point>("AXPosition");
  auto size = f.get<Size>("AXSize");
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
  EXPECT_EQ(f.get<std::string>("AXSelectedText").value_or("?"), "hello world");
  range = f.get<TextRange>("AXSelectedTextRange");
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
  EXPECT_EQ(f.get<std::string>("AXValue").value_or("?"), "first line\nsecond");
  auto caret = f.caret_bounds();
  ASSERT_TRUE(caret.has_value());
  sh("xdotool key Up");
  pause_ms(200);
  auto line_above = f.caret_bounds();
  ASSERT_TRUE(line_above.has_value());
  EXPECT_LT(line_above->y, caret->y);  // one line up
  EXPECT_NEAR(line_above->y + line_above->height, caret->y, 6);
}

TEST(Accessibility, AnApplicationWithoutAccessibilityHasNoFocusedElement) {
  auto desktop = make_desktop();
  EntryDialog dialog("typed");
  ASSERT_NE(dialog.window, 0u);
  ASSERT_TRUE(wait_until([&] { return desktop->focused_element().has_value(); }));
  Child xterm({"xterm"});
  auto window = xterm.window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(focus(window));
  // The entry lost the focus with its window; xterm exposes nothing.
  ASSERT_TRUE(wait_until([&] { return !desktop->focused_element().has_value(); }));
  EXPECT_EQ(desktop->focused_element().error().code, atspi::kAxErrorNoValue);
}

TEST(Desktop, ScreensMouseAndTrust) {
  auto desktop = make_desktop();
  auto screens = desktop->screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame.width, 1920);
  EXPECT_EQ(screens[0].frame.height, 1080);
  // openbox reserves nothing without a panel: the work area is the screen.
  EXPECT_EQ(screens[0].visible_frame.width, 1920);

  sh("xdotool mousemove 321 234");
  auto mouse = desktop->mouse_location();
  ASSERT_TRUE(mouse.has_value());
  EXPECT_EQ(mouse->x, 321);
  EXPECT_EQ(mouse->y, 234);

  EXPECT_TRUE(desktop->accessibility_trusted());
  // Switched off for the session: not trusted until it is asked for.
  sh("gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
     "org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<false>' >/dev/null");
  EXPECT_FALSE(desktop->accessibility_trusted());
  desktop->request_accessibility();
  EXPECT_TRUE(desktop->accessibility_trusted());
}
