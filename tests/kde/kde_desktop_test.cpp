// KDE Plasma's desktop as the program uses it, under the headless KWin of
// scripts/with-kwin (--xwayland): keystrokes through KWin's fake input (this
// test's own executable granted it by a desktop entry in the run's home, as
// the package's entry grants the program), the windows, their places and the
// screens through KWin's scripting, accessibility answers made global, and
// what the session lacks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/permissions.hpp"
#include "platform/linux/kde/desktop.hpp"
#include "platform/linux/kwin/window_system.hpp"
#include "platform/linux/wayland/fake_input.hpp"
#include "../wayland/support.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using wltest::sh;
using wltest::wait_until;

// The toolkit setting lives in this process's memory, never in the settings
// of the user running the tests. Set before main: GSettings picks its
// backend once.
const bool kSettingsInMemory = [] { return ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

std::string own_executable() { return std::filesystem::canonical("/proc/self/exe").string(); }

// KWin grants fake input by a desktop entry naming this executable; it reads
// the entries from a cache that sees a new one once its folder changed after
// the cache was made (to the second), so the folder is marked changed until
// the grant shows.
bool granted_fake_input() {
  const char* home = std::getenv("HOME");
  if (!home) return false;
  const std::filesystem::path folder = std::filesystem::path(home) / ".local/share/applications";
  std::filesystem::create_directories(folder);
  const std::filesystem::path entry = folder / "velto-kde-desktop-test.desktop";
  if (!std::filesystem::exists(entry)) {
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Velto KDE test\nNoDisplay=true\nExec="
                         << own_executable() << "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n";
  }
  for (int second = 0; second < 10; ++second) {
    if (wait_until([] { return wl::FakeInputKeyboard("", {}).available(); }, 1s)) return true;
    std::filesystem::last_write_time(folder, std::filesystem::file_time_type::clock::now());
  }
  return false;
}

bool inside(const Rect& r, const Rect& area) {
  return r.x >= area.x && r.y >= area.y && r.x + r.width <= area.x + area.width &&
         r.y + r.height <= area.y + area.height;
}

void tap(Keystrokes& keys, Key key, Modifiers modifiers = {}) {
  ASSERT_TRUE(keys.post_key(key, modifiers, true).has_value());
  ASSERT_TRUE(keys.post_key(key, modifiers, false).has_value());
}
void type(Keystrokes& keys, const std::string& text) {
  for (const auto& [key, modifiers] : wltest::us_strokes(text)) tap(keys, key, modifiers);
}

// zenity's entry, a native GTK client (or an Xwayland one); it prints what it
// holds when Return accepts it.
struct EntryDialog {
  std::string title;
  wltest::Child zenity;
  explicit EntryDialog(const std::string& name, const std::string& backend = "wayland")
      : title(name), zenity({"env", "GDK_BACKEND=" + backend, "zenity", "--entry", "--title=" + name}) {}
};

class KdeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    if (!std::getenv("WAYLAND_DISPLAY") || !desktops || std::string(desktops) != "KDE")
      GTEST_FAIL() << "run under scripts/with-kwin";
    ASSERT_TRUE(granted_fake_input()) << "KWin did not grant this test its fake input";
  }
  // The active window as KWin tells it, once it is the one of that process.
  std::optional<kwin::Window> active_of(pid_t pid) {
    std::optional<kwin::Window> found;
    wait_until(
        [&] {
          auto report = windows_.ask();
          if (report && report->active && report->active->pid == pid) found = report->active;
          return found.has_value();
        },
        15s);
    return found;
  }
  kwin::WindowSystem windows_{{}};
};

TEST_F(KdeDesktop, FakeInputTypesShiftedTextAndChordsIntoAGtkEntry) {
  EntryDialog dialog("velto-kde-keys");
  ASSERT_TRUE(active_of(dialog.zenity.pid())) << "zenity's window did not come up active";
  wl::FakeInputKeyboard keys("", {});
  ASSERT_TRUE(keys.available()) << keys.unavailable_reason();
  wait_until([] { return false; }, 300ms);  // the entry takes the keyboard
  type(keys, "Hello, World!");
  tap(keys, Key::A, Modifier::Control);  // selects all: typed over next
  type(keys, "Typed over");
  tap(keys, Key::Return);
  EXPECT_EQ(dialog.zenity.output(10s), "Typed over\n");
}

// KWin keeps one modifier state for every keyboard: a key held by another
// (the user's shortcut, still down) must not join the keys typed.
TEST_F(KdeDesktop, AModifierHeldOnAnotherKeyboardDoesNotJoinTheKeys) {
  EntryDialog dialog("velto-kde-held");
  ASSERT_TRUE(active_of(dialog.zenity.pid())) << "zenity's window did not come up active";
  wl::FakeInputKeyboard user("", {});
  wl::FakeInputKeyboard keys("", {});
  wait_until([] { return false; }, 300ms);
  ASSERT_TRUE(user.post_key(Key::ControlLeft, {}, true).has_value());  // held, as the shortcut's Ctrl
  type(keys, "abc");  // with Ctrl held, a would select everything and c copy it
  tap(keys, Key::Return);
  ASSERT_TRUE(user.post_key(Key::ControlLeft, {}, false).has_value());
  EXPECT_EQ(dialog.zenity.output(10s), "abc\n");
}

TEST_F(KdeDesktop, KWinTellsTheActiveWindowAndBringsAnEarlierOneBack) {
  if (!std::getenv("DISPLAY")) GTEST_FAIL() << "run under scripts/with-kwin --xwayland";
  EntryDialog native("velto-kde-native");
  const auto first = active_of(native.zenity.pid());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->resource_class, "zenity");
  EXPECT_FALSE(first->x11);
  EntryDialog x11("velto-kde-x11", "x11");
  const auto second = active_of(x11.zenity.pid());
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->x11);
  EXPECT_NE(second->id, first->id);

  auto front = windows_.frontmost_app();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->id, second->id);
  windows_.activate_app({first->id, first->resource_class});
  auto report = windows_.ask();
  ASSERT_TRUE(report && report->active);
  EXPECT_EQ(report->active->id, first->id) << "the native zenity is in front again";
  windows_.activate_app({second->id, second->resource_class});
  report = windows_.ask();
  ASSERT_TRUE(report && report->active);
  EXPECT_EQ(report->active->id, second->id) << "the Xwayland zenity is in front again";
  // A window that is gone, and an id that is none: nothing changes.
  windows_.activate_app({"{0a1b2c3d-0000-4000-8000-0000000000ff}", "gone"});
  windows_.activate_app({"42", "sway's"});
  report = windows_.ask();
  ASSERT_TRUE(report && report->active);
  EXPECT_EQ(report->active->id, second->id);
}

TEST_F(KdeDesktop, TheScreensAreKWinsAndThePointerStandsAtTheBottomOfTheActiveOne) {
  EntryDialog dialog("velto-kde-screens");
  ASSERT_TRUE(active_of(dialog.zenity.pid()));
  const auto screens = windows_.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 720})) << "the suite runs KWin at 1280x720";
  EXPECT_EQ(screens[0].visible_frame, screens[0].frame) << "no panel reserves room here";
  auto pointer = windows_.mouse_location();
  ASSERT_TRUE(pointer.has_value()) << pointer.error();
  EXPECT_EQ(pointer->x, 640);
  EXPECT_EQ(pointer->y, 719);
  EXPECT_FALSE(windows_.pointer_is_known());
}

TEST_F(KdeDesktop, TheDesktopLacksOnlyTheDoubleTapAndCountsAsGranted) {
  auto desktop = make_kde_desktop({.session = {SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}}});
  EXPECT_EQ(desktop->session().kind, SessionKind::Wayland);
  EXPECT_EQ(desktop->session().missing, std::vector<std::string>{kMissingGlobalTrigger});
  const AccessibilityStatus status = accessibility_status(*desktop);
  EXPECT_TRUE(status.keys_injectable);
  EXPECT_FALSE(status.input_watchable);
  EXPECT_TRUE(accessibility_trusted(*desktop)) << "with-kwin switches accessibility on";
  EXPECT_TRUE(is_kwin_session([](std::string_view) { return std::nullopt; }))
      << "KWin is known by its globals, whatever the environment says";
}

TEST_F(KdeDesktop, AccessibilityPositionsAreGlobalInsideTheWindow) {
  auto desktop = make_kde_desktop({});
  for (const std::string backend : {"wayland", "x11"}) {
    SCOPED_TRACE(backend);
    if (backend == "x11" && !std::getenv("DISPLAY")) GTEST_FAIL() << "run under scripts/with-kwin --xwayland";
    EntryDialog dialog("velto-kde-ax-" + backend, backend);
    const auto window = active_of(dialog.zenity.pid());
    ASSERT_TRUE(window);
    ASSERT_GE(window->surface.x, 100) << "KWin centres a new window: away from the corner";
    wl::FakeInputKeyboard keys("", {});
    wait_until([] { return false; }, 300ms);
    type(keys, "hello world");
    AxElement element;
    ASSERT_TRUE(wait_until(
        [&] {
          auto found = desktop->accessible_text().focused_element();
          if (!found) return false;
          element = *found;
          return desktop->accessible_text().text_value(element).value_or("") == "hello world";
        },
        10s))
        << "the entry's text did not reach accessibility";
    auto bounds = desktop->accessible_text().bounds_for_range(element, {10, 1});  // the last "d"
    ASSERT_TRUE(bounds.has_value()) << bounds.error().code;
    EXPECT_GT(bounds->width, 0);
    EXPECT_TRUE(inside(*bounds, window->surface))
        << "character at " << bounds->x << "," << bounds->y << " in a window at " << window->surface.x << ","
        << window->surface.y;
    tap(keys, Key::Escape);
  }
}

}  // namespace
}  // namespace velto
