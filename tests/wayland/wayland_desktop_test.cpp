// The Wayland desktop as the program uses it, under a headless Sway: the
// focused window and focusing it again, the outputs, accessibility answers in
// global coordinates, the selections, keystrokes, the pointer's stand-in and
// the event tap it cannot have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "desktop/permissions.hpp"
#include "platform/linux/sway/ipc.hpp"
#include "platform/linux/wayland/desktop.hpp"
#include "support.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using wltest::sh;
using wltest::wait_until;

// The toolkit setting lives in this process's memory, never in the settings
// of the user running the tests. Set before main: GSettings picks its
// backend once.
const bool kSettingsInMemory = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

std::optional<std::string> environment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// sway's own answers, through swaymsg, to compare with.
std::optional<sway::Window> sway_focused() {
  auto window = sway::focused_window_in_tree(sh("swaymsg -t get_tree -r"));
  return window ? *window : std::nullopt;
}
std::vector<sway::Output> sway_outputs() {
  return sway::outputs_in_reply(sh("swaymsg -t get_outputs -r")).value_or(std::vector<sway::Output>{});
}

bool focus(const std::string& criteria) {
  return sh("swaymsg '" + criteria + " focus' 2>/dev/null").find("\"success\": true") != std::string::npos;
}

bool inside(const Rect& r, const sway::Rect& area) {
  return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
         r.y + r.height <= area.y + area.height;
}

// The US keystrokes of a shell line.
void type(Desktop& desktop, const std::string& text) {
  for (const auto& [key, modifiers] : wltest::us_strokes(text)) {
    ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, true).has_value());
    ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, false).has_value());
  }
}
void press(Desktop& desktop, Key key, Modifiers modifiers = {}) {
  ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, true).has_value());
  ASSERT_TRUE(desktop.keystrokes().post_key(key, modifiers, false).has_value());
}

// A terminal running a shell in a folder of its own.
struct Terminal {
  std::string folder;
  std::string app_id;
  wltest::Child foot;
  explicit Terminal(const std::string& name)
      : folder(make_folder()), app_id(name), foot({"foot", "--app-id=" + name, "--working-directory=" + folder}) {}
  ~Terminal() { sh("rm -rf '" + folder + "'"); }
  static std::string make_folder() {
    char path[] = "/tmp/velto-wldesk.XXXXXX";
    return ::mkdtemp(path) ? path : "";
  }
  bool focused() {
    return wait_until([&] { return focus("[app_id=\"" + app_id + "\"]"); }, 15s);
  }
};

// zenity's entry, a native GTK client (or an Xwayland one), floating away from the layout's
// corner so that window-relative positions cannot pass for global ones.
struct EntryDialog {
  std::string title;
  wltest::Child zenity;
  explicit EntryDialog(const std::string& name, const std::string& backend = "wayland")
      : title(name), zenity({"env", "GDK_BACKEND=" + backend, "zenity", "--entry", "--title=" + name}) {}
  bool placed() {
    if (!wait_until([&] { return focus(criteria()); }, 15s)) return false;
    sh("swaymsg '" + criteria() + " floating enable, move position 500 260' >/dev/null");
    wait_until([] { return false; }, 400ms);  // the entry takes the keyboard focus
    return true;
  }
  std::string criteria() const { return "[title=\"" + title + "\"]"; }
};

class WaylandDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) GTEST_FAIL() << "run under scripts/with-sway";
    WaylandDesktopOptions options;
    options.keymap = evdev::keymap_names_from_environment(environment);
    options.session = {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}};
    desktop_ = make_wayland_desktop(options);
  }
  std::shared_ptr<Desktop> desktop_;
};

TEST_F(WaylandDesktop, SaysWhatWaylandGivesAndWhatItDoesNot) {
  // The virtual keyboard types into native applications; no key of another
  // application ever reaches this process.
  EXPECT_EQ(desktop_->session().kind, SessionKind::Wayland);
  EXPECT_EQ(desktop_->session().missing, std::vector<std::string>{kMissingGlobalTrigger});
  const AccessibilityStatus status = accessibility_status(*desktop_);
  EXPECT_TRUE(status.bus_reachable);
  EXPECT_TRUE(status.keys_injectable);
  EXPECT_FALSE(status.input_watchable);
  EXPECT_TRUE(accessibility_trusted(*desktop_)) << "with-sway switches accessibility on";
  auto tap = desktop_->input_tap().run([](const InputEvent&) { return TapDecision::Pass; });
  ASSERT_FALSE(tap.has_value());
  EXPECT_NE(tap.error().find("velto --inline"), std::string::npos) << tap.error();
  EXPECT_NE(tap.error().find("/dev/input"), std::string::npos) << tap.error();
}

// A compositor without data-control or a virtual keyboard, and no sway (GNOME,
// KDE): the session names what is missing, and what needs the window system
// answers nothing rather than something wrong.
TEST(WaylandDesktopWithoutItsServices, SaysWhatIsMissingAndPlacesNothing) {
  WaylandDesktopOptions options;
  options.display_name = "velto-no-such-compositor";
  options.sway_socket = "/nonexistent/sway-ipc.sock";
  options.session = {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true};
  auto desktop = make_wayland_desktop(options);
  // The accessibility bus still answers, so text stays reachable through it.
  EXPECT_EQ(desktop->session().missing, (std::vector<std::string>{kMissingGlobalTrigger, kMissingNativeTyping,
                                                                  kMissingClipboardAccess, kMissingWindowFocus}));
  // A native client, whatever the session found at start assumed: the start's
  // notice speaks of no X11 applications.
  EXPECT_FALSE(desktop->session().through_xwayland);
  const auto notice = desktop_session_notice(desktop->session());
  ASSERT_TRUE(notice.has_value());
  EXPECT_EQ(notice->find("X11"), std::string::npos) << *notice;
  EXPECT_NE(notice->find("clipboard cannot be read"), std::string::npos) << *notice;
  EXPECT_FALSE(accessibility_status(*desktop).keys_injectable);
  // Granted on the accessibility bus alone: keystrokes are the compositor's
  // to give, a line of their own (with-sway switches accessibility on).
  EXPECT_TRUE(accessibility_trusted(*desktop));
  EXPECT_FALSE(desktop->keystrokes().post_key(Key::A, {}, true).has_value());
  EXPECT_FALSE(desktop->selections().write_clipboard_text("x").has_value());
  EXPECT_EQ(desktop->windows().frontmost_app(), std::nullopt);
  // No compositor at all: not even outputs to stand in for the screens.
  EXPECT_TRUE(desktop->screens().screens().empty());
  EXPECT_FALSE(desktop->screens().mouse_location().has_value());
  EXPECT_FALSE(desktop->selections().frontmost_app_holds_primary());
}

// A compositor that tells nothing of its windows (no sway IPC: Hyprland, any
// other wlroots one): its outputs are the screens, so the panel's stand-in
// place is the bottom centre of a real one, not a fixed place.
TEST(WaylandDesktopWithoutSwaysIpc, TheOutputsAreTheScreens) {
  if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) GTEST_FAIL() << "run under scripts/with-sway";
  WaylandDesktopOptions options;
  options.sway_socket = "/nonexistent/sway-ipc.sock";
  auto desktop = make_wayland_desktop(options);
  const std::vector<sway::Output> outputs = sway_outputs();
  ASSERT_FALSE(outputs.empty());
  const auto screens = desktop->screens().screens();
  ASSERT_EQ(screens.size(), outputs.size());
  const sway::Rect& first = outputs.front().rect;
  EXPECT_EQ(screens.front().frame, (Rect{double(first.x), double(first.y), double(first.width), double(first.height)}));
  auto pointer = desktop->screens().mouse_location();
  ASSERT_TRUE(pointer.has_value()) << pointer.error();
  EXPECT_EQ(pointer->x, first.x + first.width / 2.0);
  EXPECT_EQ(pointer->y, first.y + first.height - 1);
  EXPECT_FALSE(desktop->screens().pointer_is_known());
}

TEST_F(WaylandDesktop, TheFrontmostAppIsTheFocusedWindowAndActivationBringsAnEarlierOneBack) {
  Terminal terminal("velto-desk-foot");
  ASSERT_GT(terminal.foot.pid(), 0);
  ASSERT_TRUE(terminal.focused()) << "foot's window did not appear";
  auto first = desktop_->windows().frontmost_app();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->name, "velto-desk-foot");
  EXPECT_EQ(first->id, std::to_string(sway_focused().value_or(sway::Window{}).con_id));

  EntryDialog dialog("velto-desk-front");
  ASSERT_TRUE(dialog.placed()) << "zenity's window did not appear";
  auto second = desktop_->windows().frontmost_app();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->name, "zenity");
  EXPECT_NE(second->id, first->id);

  desktop_->windows().activate_app(*first);  // returns once sway shows it focused
  EXPECT_EQ(sway_focused().value_or(sway::Window{}).app_id, "velto-desk-foot");
  EXPECT_EQ(desktop_->windows().frontmost_app().value_or(AppIdentity{}).id, first->id);

  // A window that is gone, or no window id at all: the focus stays.
  for (const char* id : {"999999", "not-a-window", ""}) {
    desktop_->windows().activate_app({id, "gone"});
    EXPECT_EQ(desktop_->windows().frontmost_app().value_or(AppIdentity{}).id, first->id) << id;
  }
}

// A second output, a bar docked on top of both: the screens are the active
// outputs, each usable area without the bar; the pointer's stand-in is the
// bottom centre of the usable area of the focused window's output.
TEST_F(WaylandDesktop, ScreensAreTheActiveOutputsAndThePointerIsAtTheBottomOfTheFocusedOne) {
  ASSERT_NE(sh("swaymsg create_output").find("\"success\": true"), std::string::npos);
  sh("swaymsg 'bar velto-test-bar position top' >/dev/null");
  wltest::Child bar({"swaybar", "-b", "velto-test-bar"});
  ASSERT_TRUE(wait_until(
      [] {
        auto workspaces = sway::workspaces_in_reply(sh("swaymsg -t get_workspaces -r"));
        return workspaces && !workspaces->empty() &&
               std::ranges::all_of(*workspaces, [](const sway::Workspace& w) { return w.rect.y > 0; });
      },
      10s))
      << "the bar reserved no space";
  std::vector<sway::Output> active;
  for (const auto& output : sway_outputs())
    if (output.active) active.push_back(output);
  ASSERT_EQ(active.size(), 2u);

  std::vector<Screen> screens = desktop_->screens().screens();
  ASSERT_EQ(screens.size(), active.size());
  for (std::size_t i = 0; i < screens.size(); ++i) {
    const sway::Rect& r = active[i].rect;
    EXPECT_EQ(screens[i].frame, (Rect{double(r.x), double(r.y), double(r.width), double(r.height)})) << i;
    const Rect& usable = screens[i].visible_frame;
    EXPECT_GT(usable.y, screens[i].frame.y) << "the bar's space is not usable";
    EXPECT_EQ(usable.y + usable.height, screens[i].frame.y + screens[i].frame.height) << i;
    EXPECT_EQ(usable.x, screens[i].frame.x) << i;
  }
  EXPECT_EQ(screens[0].frame.x, 0);  // the output at the layout's corner first

  // Each output with a window focused on it.
  for (std::size_t i = 0; i < active.size(); ++i) {
    SCOPED_TRACE(active[i].name);
    sh("swaymsg 'focus output " + active[i].name + "' >/dev/null");
    Terminal terminal("velto-desk-out" + std::to_string(i));
    ASSERT_TRUE(terminal.focused());
    auto at = desktop_->screens().mouse_location();
    ASSERT_TRUE(at.has_value()) << at.error();
    const Rect& usable = screens[i].visible_frame;
    EXPECT_EQ(at->x, usable.x + usable.width / 2);
    EXPECT_EQ(at->y, usable.y + usable.height - 1);
  }

  // The next windows open where the other tests expect them.
  sh("swaymsg 'bar velto-test-bar mode invisible; focus output HEADLESS-1' >/dev/null");
}

// Text typed into zenity's entry: read through accessibility, and its caret
// and frame placed on the layout inside the dialog's window.
TEST_F(WaylandDesktop, AccessibilityPositionsAreGlobalForANativeWindow) {
  EntryDialog dialog("velto-desk-ax");
  ASSERT_TRUE(dialog.placed()) << "zenity's window did not appear";
  ASSERT_EQ(wltest::status_of("wtype 'hello world'"), 0);
  AxElement element;
  ASSERT_TRUE(wait_until(
      [&] {
        auto found = desktop_->accessible_text().focused_element();
        if (!found) return false;
        element = *found;
        return desktop_->accessible_text().text_value(element).value_or("") == "hello world";
      },
      10s))
      << "the entry's text did not reach accessibility";
  const auto window = sway_focused();
  ASSERT_TRUE(window.has_value());
  ASSERT_FALSE(window->x11);
  ASSERT_GE(window->rect.x, 400) << "the dialog did not move away from the corner";

  auto caret = desktop_->accessible_text().selected_range(element);
  ASSERT_TRUE(caret.has_value());
  EXPECT_EQ(caret->location, 11);
  EXPECT_EQ(caret->length, 0);
  auto bounds = desktop_->accessible_text().bounds_for_range(element, {10, 1});  // the last "d"
  ASSERT_TRUE(bounds.has_value()) << bounds.error().code;
  EXPECT_GT(bounds->width, 0);
  EXPECT_TRUE(inside(*bounds, window->rect))
      << "caret at " << bounds->x << "," << bounds->y << " in a window at " << window->rect.x << "," << window->rect.y;
  auto position = desktop_->accessible_text().element_position(element);
  auto size = desktop_->accessible_text().element_size(element);
  ASSERT_TRUE(position && size);
  EXPECT_TRUE(inside({position->x, position->y, size->width, size->height}, window->rect));
  EXPECT_LE(position->x, bounds->x);  // the character is in its entry
}

// The same entry as an Xwayland client: it answers in X11 root coordinates,
// which are the layout's, so nothing is added to them.
TEST_F(WaylandDesktop, AccessibilityPositionsOfAnXwaylandWindowAreTakenAsTheyAre) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "run under scripts/with-sway --xwayland";
  EntryDialog dialog("velto-desk-x11", "x11");
  ASSERT_TRUE(dialog.placed()) << "zenity's window did not appear";
  ASSERT_EQ(wltest::status_of("wtype 'hello x'"), 0);
  AxElement element;
  ASSERT_TRUE(wait_until(
      [&] {
        auto found = desktop_->accessible_text().focused_element();
        if (!found) return false;
        element = *found;
        return desktop_->accessible_text().text_value(element).value_or("") == "hello x";
      },
      10s))
      << "the entry's text did not reach accessibility";
  const auto window = sway_focused();
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(window->x11);
  EXPECT_EQ(desktop_->windows().frontmost_app().value_or(AppIdentity{}).name, "Zenity");  // the X11 class
  auto bounds = desktop_->accessible_text().bounds_for_range(element, {6, 1});
  ASSERT_TRUE(bounds.has_value()) << bounds.error().code;
  EXPECT_TRUE(inside(*bounds, window->rect))
      << "caret at " << bounds->x << "," << bounds->y << " in a window at " << window->rect.x << "," << window->rect.y;
}

// Selecting the entry's text sets the primary selection: the frontmost
// application holds it while it is in front, not once another is, nor after
// this process set it.
TEST_F(WaylandDesktop, TheFrontmostAppHoldsThePrimaryItSelected) {
  Terminal terminal("velto-desk-primary");
  ASSERT_TRUE(terminal.focused());
  EntryDialog dialog("velto-desk-primary-entry");
  ASSERT_TRUE(dialog.placed());
  ASSERT_EQ(wltest::status_of("wtype 'selected words'"), 0);
  const std::uint64_t seen = desktop_->selections().changes(SelectionKind::Primary);
  press(*desktop_, Key::A, Modifier::Control);
  ASSERT_TRUE(desktop_->selections().wait_for_change(SelectionKind::Primary, seen, 3s)) << "no primary selection";
  EXPECT_TRUE(wait_until([&] { return desktop_->selections().read_primary_text() == "selected words"; }, 3s));
  EXPECT_TRUE(desktop_->selections().frontmost_app_holds_primary());

  ASSERT_TRUE(terminal.focused());
  EXPECT_FALSE(desktop_->selections().frontmost_app_holds_primary()) << "the terminal selected nothing";
  ASSERT_TRUE(focus(dialog.criteria()));
  EXPECT_TRUE(desktop_->selections().frontmost_app_holds_primary());
  ASSERT_TRUE(desktop_->selections().write_primary_text("set by the program").has_value());
  EXPECT_FALSE(desktop_->selections().frontmost_app_holds_primary());
}

TEST_F(WaylandDesktop, TheClipboardIsSavedAndPutBackInEveryType) {
  const std::string file = wltest::temp_file("<b>bold</b>");
  sh("wl-copy --type text/html <" + file);
  std::remove(file.c_str());
  ASSERT_TRUE(wait_until([] { return sh("timeout 3 wl-paste --no-newline --type text/html") == "<b>bold</b>"; }));
  auto saved = desktop_->selections().snapshot_clipboard();
  ASSERT_NE(saved, nullptr);

  const std::uint64_t seen = desktop_->selections().changes(SelectionKind::Clipboard);
  ASSERT_TRUE(desktop_->selections().write_clipboard_text("for a moment").has_value());
  EXPECT_TRUE(desktop_->selections().wait_for_change(SelectionKind::Clipboard, seen, 3s));
  EXPECT_EQ(desktop_->selections().read_clipboard_text(), "for a moment");

  ASSERT_TRUE(desktop_->selections().restore_clipboard(*saved).has_value());
  EXPECT_EQ(sh("timeout 3 wl-paste --no-newline --type text/html"), "<b>bold</b>");
}

TEST_F(WaylandDesktop, KeysTypeIntoTheFocusedTerminal) {
  Terminal terminal("velto-desk-keys");
  ASSERT_TRUE(terminal.focused()) << "foot's window did not appear";
  wait_until([] { return false; }, 300ms);  // the shell starts
  type(*desktop_, "echo typed >out");
  press(*desktop_, Key::Return);
  EXPECT_TRUE(wait_until([&] { return sh("cat '" + terminal.folder + "/out' 2>/dev/null") == "typed\n"; }, 10s))
      << "the shell did not run the typed line";
}

}  // namespace
}  // namespace velto
