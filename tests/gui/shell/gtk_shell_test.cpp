// The GTK/WebKitGTK shell in a real window system (run under scripts/with-desktop):
// the page bridge inside real web views, navigation, the embedded assets,
// non-activating panels, click-through and window events.
#include <gtest/gtest.h>  // before the X11 headers, whose macros clash with it

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include "platform/linux/gtk/gtk_shell.hpp"
#include "x_helpers.hpp"

namespace velto::linux_shell {
std::span<const EmbeddedAsset> gui_test_assets();  // tests/gui/pages, embedded at build time
std::span<const EmbeddedAsset> icon_assets();

namespace {
using namespace std::chrono_literals;
using gui_test::active_window;
namespace fs = std::filesystem;

// One message a test page sent with the "test:report" command. The window label comes from the
// shell, the name and value from the page's arguments.
struct Report {
  std::string window;
  std::string name;
  Json value;
};

// One shell for the whole program: GTK is initialised once per process.
class ShellTest : public ::testing::Test {
 protected:
  // Set once for the suite and shared by its tests, so each test picks its own window labels and
  // closes what it opened.
  static inline GtkShell* shell = nullptr;
  // Guards reports. It is not recursive, so code that holds it must not call reports_named or the
  // helpers built on it.
  static inline std::mutex mutex;
  static inline std::vector<Report> reports;
  static inline std::vector<std::pair<std::string, Json>> native_events;
  static inline std::vector<WindowEvent> window_events;
  // SetUp does not reset this. A test that changes it has to put Prevent back before it ends.
  static inline CloseAction close_answer = CloseAction::Prevent;

  // Creates the shell and installs the three handlers before a window exists, so no page message
  // can arrive without one to take it. The handlers only record or answer; the tests then judge
  // what was recorded.
  static void SetUpTestSuite() {
    GtkShellOptions options;
    options.assets = gui_test_assets();
    options.icons = icon_assets();
    auto created = GtkShell::create(std::move(options));
    ASSERT_TRUE(created) << created.error();
    shell = created->release();
    shell->set_command_handler(
        [](const std::string& window, const std::string& cmd, const Json& args, CommandReply reply) {
          if (cmd == "test:report") {
            std::lock_guard lock(mutex);
            // A report without a name is stored under "", one without a value as null, so a
            // malformed report shows up as a failed comparison and not as an exception in the
            // handler.
            reports.push_back({window, args.value("name", ""), args.value("value", Json())});
            reply(Json(nullptr));
          } else if (cmd == "echo") {
            reply(args);
          } else if (cmd == "async_echo" || cmd == "slow_echo") {
            // Answered from a worker thread, as the asynchronous commands are.
            std::thread([args, reply, delay = cmd == "slow_echo" ? 300ms : 20ms] {
              // The thread holds its own copies of args and reply, because the handler has long
              // returned when the delay ends.
              std::this_thread::sleep_for(delay);
              reply(args);
            }).detach();
          } else {
            reply(std::unexpected("Unknown command: " + cmd));
          }
        });
    shell->set_page_event_handler(
        [](const std::string& event, const Json& payload) { native_events.emplace_back(event, payload); });
    // Only a close request is answered with close_answer; the other window events are recorded and
    // allowed to proceed.
    shell->set_window_event_handler([](const WindowEvent& e) {
      window_events.push_back(e);
      return e.kind == WindowEventKind::CloseRequested ? close_answer : CloseAction::Proceed;
    });
  }

  // Empties the shared logs, so counts such as "exactly one event" refer to the current test
  // alone.
  void SetUp() override {
    std::lock_guard lock(mutex);
    reports.clear();
    native_events.clear();
    window_events.clear();
  }

  // Runs the main loop by hand until the condition holds. Pages, window events and queued calls
  // are served by this loop on the test's own thread, so a plain sleep would stall the very thing
  // being waited for. Each round drains what is pending without blocking, then tests the
  // condition. The last check after the deadline catches a condition met by the final round.
  static bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  // Its condition is never met, so the loop is served for the whole time. Used where a test must
  // show that something does not happen and there is no event to wait for.
  static void spin_for(std::chrono::milliseconds d) {
    spin_until([] { return false; }, d);
  }
  // Returns copies in order of arrival, so callers can index and loop over them without holding
  // the lock.
  static std::vector<Report> reports_named(const std::string& window, const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Report> out;
    for (const auto& r : reports)
      if (r.window == window && r.name == name) out.push_back(r);
    return out;
  }
  // Takes the first report of that name. The "<missing>" text makes an absent report fail its
  // comparison with a readable message instead of reading from an empty vector.
  static Json report_value(const std::string& window, const std::string& name) {
    auto found = reports_named(window, name);
    return found.empty() ? Json("<missing>") : found.front().value;
  }
  static bool has_report(const std::string& window, const std::string& name) {
    return !reports_named(window, name).empty();
  }
  static std::vector<std::string> events_seen(const std::string& window) {
    std::vector<std::string> out;
    for (const auto& r : reports_named(window, "event")) out.push_back(r.value["event"].get<std::string>());
    return out;
  }
  // The query carries its own "?", as in "?case=idle", and may be empty. The 440 by 200 size is
  // what the bridge test expects the page to measure as its inner size.
  static WindowOptions page(const std::string& label, const std::string& query) {
    WindowOptions o;
    o.label = label;
    o.title = label;
    o.page = "index.html" + query;
    o.width = 440;
    o.height = 200;
    return o;
  }
  static Display* xdisplay() { return gdk_x11_get_default_xdisplay(); }
};

// The page runs its calls by itself and reports each result under a name. Once "done" has arrived,
// the test compares the reports: a successful reply reaches the page as {"ok": value}, a refused
// one as {"err": text}.
TEST_F(ShellTest, BridgeRoundTripInARealWebView) {
  ASSERT_TRUE(shell->create_window(page("bridge", "?case=roundtrip")));
  shell->emit_to_pages("before-load", Json{{"n", 0}});  // delivered once the page exists
  ASSERT_TRUE(spin_until([] { return has_report("bridge", "done"); }));

  EXPECT_EQ(report_value("bridge", "label"), "bridge");
  EXPECT_EQ(report_value("bridge", "storage"), "v");  // the sign-in session lives in local storage
  // Quotes, a closing script tag and U+2028 would each break a reply pasted into script text
  // without escaping, so the text must come back unchanged.
  EXPECT_EQ(report_value("bridge", "echo"), (Json{{"ok", {{"text", "héllo \"q\" </script> \u2028"}}}}));
  EXPECT_EQ(report_value("bridge", "async_echo"), (Json{{"ok", {{"n", 7}}}}));
  EXPECT_EQ(report_value("bridge", "unknown"), (Json{{"err", "Unknown command: no_such_command"}}));
  EXPECT_EQ(report_value("bridge", "unknown_shell"), (Json{{"err", "Unknown shell command: shell:nope"}}));
  EXPECT_EQ(report_value("bridge", "not_object"), (Json{{"err", "Invalid message: expected an object {cmd, args}"}}));
  EXPECT_EQ(report_value("bridge", "bad_cmd"), (Json{{"err", "Invalid message: \"cmd\" must be a non-empty string"}}));
  EXPECT_EQ(report_value("bridge", "bad_args"), (Json{{"err", "Invalid message: \"args\" must be an object"}}));
  EXPECT_EQ(report_value("bridge", "version"), (Json{{"ok", "0.2.2"}}));
  EXPECT_EQ(report_value("bridge", "inner"), (Json{{"ok", {{"width", 440}, {"height", 200}}}}));
  EXPECT_EQ(report_value("bridge", "emit"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(report_value("bridge", "bad_url"),
            (Json{{"err", "Failed to open URL: only http, https and mailto addresses are opened"}}));
  // Only the event emitted by the page counts here: "before-load", sent from the native side, must
  // not come back to the page event handler.
  ASSERT_EQ(native_events.size(), 1u);
  EXPECT_EQ(native_events[0].first, "from-page");
  EXPECT_EQ(native_events[0].second, (Json{{"a", 1}}));

  // Native -> page, from a worker thread; the page emitted "from-page" to itself too.
  std::thread([] { shell->emit_to_pages("ping", Json{{"text", "</script>\u2028\"x"}}); }).join();
  // The join above blocks the main thread, so emit_to_pages has to return without waiting for it.
  // The event is delivered only when the loop turns here.
  ASSERT_TRUE(spin_until([] { return events_seen("bridge").size() >= 3; }));
  EXPECT_EQ(events_seen("bridge"), (std::vector<std::string>{"before-load", "from-page", "ping"}));
  const auto pings = reports_named("bridge", "event");
  // Index 2 is "ping", after "before-load" and "from-page".
  EXPECT_EQ(pings[2].value["payload"], (Json{{"text", "</script>\u2028\"x"}}));
  EXPECT_TRUE(pings[2].value["target"].is_null());
  ASSERT_TRUE(shell->destroy_window("bridge"));
}

// Covers two separate waits: "a" and "b" are sent before the page has loaded, "c" after the page
// has reported ready but before it can receive events. The three must come out in the order sent,
// with none lost or doubled.
TEST_F(ShellTest, EventsBeforeThePageInstallsDispatchAreQueuedInOrder) {
  ASSERT_TRUE(shell->create_window(page("late", "?case=idle&late")));
  shell->emit_to_pages("a", 1);
  shell->emit_to_pages("b", 2);
  ASSERT_TRUE(spin_until([] { return has_report("late", "ready"); }));
  shell->emit_to_pages("c", 3);  // the page exists, its dispatch is not installed yet
  ASSERT_TRUE(spin_until([] { return events_seen("late").size() >= 3; }));
  EXPECT_EQ(events_seen("late"), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(shell->destroy_window("late"));
}

// The page tries to leave and reports its address before and after the attempts. A window labelled
// "popup" must not have appeared either.
TEST_F(ShellTest, NavigationAwayFromTheProgramsPagesIsRefused) {
  ASSERT_TRUE(shell->create_window(page("nav", "?case=navigate")));
  ASSERT_TRUE(spin_until([] { return has_report("nav", "done"); }));
  const Json href = report_value("nav", "href");
  EXPECT_EQ(href["after"], href["before"]);
  // Pins the address itself; the comparison above would also pass if both values were the same
  // wrong address.
  EXPECT_EQ(href["before"], "velto://localhost/index.html?case=navigate");
  EXPECT_FALSE(shell->window_exists("popup"));
  ASSERT_TRUE(shell->destroy_window("nav"));
}

// The page fetches each path and reports the bytes as hex with the content type. The test reads
// the same files from the source tree and compares them byte for byte.
TEST_F(ShellTest, ServedAssetsEqualTheBuiltFiles) {
  ASSERT_TRUE(shell->create_window(page("assets", "?case=assets")));
  ASSERT_TRUE(spin_until([] { return has_report("assets", "done"); }));
  const fs::path root = fs::path(VELTO_SOURCE_DIR) / "tests/gui/pages";
  const std::map<std::string, std::string> types{{"/index.html", "text/html; charset=utf-8"},
                                                 {"/assets/test.js", "text/javascript; charset=utf-8"},
                                                 {"/assets/test.css", "text/css; charset=utf-8"},
                                                 {"/favicon.svg", "image/svg+xml"}};
  const auto served = reports_named("assets", "asset");
  // The four paths in types plus /missing.txt, which has to report an error instead of content.
  ASSERT_EQ(served.size(), 5u);
  for (const auto& r : served) {
    const std::string path = r.value["path"];
    if (path == "/missing.txt") {
      EXPECT_TRUE(r.value.contains("error")) << r.value.dump();
      continue;
    }
    // The leading slash is cut off because joining a path with an absolute one drops the left
    // side: root / "/index.html" would be just "/index.html".
    std::ifstream in(root / path.substr(1), std::ios::binary);
    std::string hex;
    for (char c; in.get(c);) {
      char buf[3];
      // The cast keeps bytes from 0x80 up positive. Where char is signed, 0xe9 would otherwise
      // print as ffffffe9 and be cut to "ff" by the three-byte buffer.
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
      hex += buf;
    }
    EXPECT_EQ(r.value["hex"], hex) << path;
    // at() throws for a path not listed, so an unexpected report fails the test.
    EXPECT_EQ(r.value["type"], types.at(path)) << path;
  }
  ASSERT_TRUE(shell->destroy_window("assets"));
}

// zenity's entry dialog: an application not written here that keeps the focus.
struct FocusHolder {
  // Stays -1 if fork fails, and the destructor then has nothing to stop.
  pid_t pid = -1;
  // None until the test has seen the dialog both listed and active.
  Window window = None;
  FocusHolder() {
    pid = fork();
    if (pid == 0) {
      execlp("zenity", "zenity", "--entry", "--title=Focus Holder", "--text=typing here", nullptr);
      // Reached only if zenity could not be started. _exit skips the exit handlers and the output
      // buffers the child copied from the test process.
      _exit(127);
    }
  }
  ~FocusHolder() {
    if (pid > 0) {
      // Ends the dialog and waits for the process, so neither it nor a zombie is left for the
      // tests that follow.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// The dialog holds the focus throughout. The panel is shown, clicked, made click-through and made
// clickable again, and after the first three steps the dialog must still be the active window. The
// page's "mousedown" reports tell whether a click reached the panel.
TEST_F(ShellTest, PanelsNeverTakeTheFocusAndLetClicksThroughWhenAsked) {
  Display* d = xdisplay();
  FocusHolder holder;
  ASSERT_TRUE(spin_until([&] {
    auto w = gui_test::find_client(d, "Focus Holder");
    if (w && active_window(d) == *w) holder.window = *w;
    return holder.window != None;
  })) << "zenity did not get the focus";

  // The panel lies over the dialog, so a click that passes through lands there.
  Window child;
  int hx = 0, hy = 0;
  // Translates the dialog's own corner to root coordinates, which both the panel's position and
  // the fake clicks use. With the corner at (300, 200), the panel goes to (310, 210) and the
  // clicks to (370, 270), well inside its 440 by 200 area.
  XTranslateCoordinates(d, holder.window, DefaultRootWindow(d), 0, 0, &hx, &hy, &child);
  const int px = hx + 10, py = hy + 10;
  WindowOptions o = page("panel", "?case=idle");
  o.title = "InlinePreview";
  o.position = Point{double(px), double(py)};
  o.resizable = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.shadow = false;
  o.accept_first_mouse = true;
  ASSERT_TRUE(shell->create_window(o));
  ASSERT_TRUE(shell->make_non_activating("panel"));
  ASSERT_TRUE(spin_until([] { return has_report("panel", "ready"); }));
  auto panel = gui_test::find_client(d, "InlinePreview");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(gui_test::is_viewable(d, *panel));
  // Gives the window manager time to move the focus if it were going to; checking at once could
  // pass too early.
  spin_for(300ms);
  EXPECT_EQ(active_window(d), holder.window) << "showing the panel took the focus";

  // A click on the card reaches the page and leaves the focus where it was.
  gui_test::click_at(d, px + 60, py + 60);
  ASSERT_TRUE(spin_until([] { return has_report("panel", "mousedown"); }, 3s));
  spin_for(200ms);
  EXPECT_EQ(active_window(d), holder.window) << "clicking the panel took the focus";

  // Click-through: the click goes to what lies underneath; also after a hide and show.
  ASSERT_TRUE(shell->set_click_through("panel", true));
  // Hiding and showing must not lose the click-through setting, so the click below is made only
  // after both.
  ASSERT_TRUE(shell->hide_window("panel"));
  spin_for(100ms);
  ASSERT_TRUE(shell->show_window("panel"));
  spin_for(300ms);
  gui_test::click_at(d, px + 60, py + 60);
  spin_for(700ms);
  // Still the one report from the first click. A click that goes elsewhere leaves no event here,
  // hence the fixed wait before this check.
  EXPECT_EQ(reports_named("panel", "mousedown").size(), 1u) << "the click did not pass through";
  EXPECT_EQ(active_window(d), holder.window);

  ASSERT_TRUE(shell->set_click_through("panel", false));
  gui_test::click_at(d, px + 60, py + 60);
  // The second report shows that clicks reach the page again, and that the silence above was not
  // caused by a dead page.
  EXPECT_TRUE(spin_until([] { return reports_named("panel", "mousedown").size() == 2; }, 3s));
  ASSERT_TRUE(shell->destroy_window("panel"));
}

// A panel takes each frame it is given, smaller ones too: a window that
// cannot be resized by hand used to keep the largest size its web view had.
TEST_F(ShellTest, PanelsTakeEachFrameTheyAreGivenSmallerOnesToo) {
  Display* d = xdisplay();
  WindowOptions o = page("sized", "?case=idle");
  o.title = "Sized panel";
  o.position = Point{100, 100};
  o.width = 240;
  o.height = 120;
  o.resizable = false;
  o.decorations = false;
  ASSERT_TRUE(shell->create_window(o));
  ASSERT_TRUE(shell->make_non_activating("sized"));
  ASSERT_TRUE(spin_until([] { return has_report("sized", "ready"); }));
  std::optional<Window> w;
  // The window is listed only after the window manager has taken it on, so both the lookup and its
  // visibility are polled.
  ASSERT_TRUE(
      spin_until([&] { return (w = gui_test::find_client(d, "Sized panel")) && gui_test::is_viewable(d, *w); }));
  // Reads the frame from the X server, not from the shell. The attributes give a position relative
  // to the parent, which may be a window manager frame, so the position is translated to the root
  // window instead.
  const auto place = [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(d, *w, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d, *w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
    return Rect{double(x), double(y), double(a.width), double(a.height)};
  };
  // From 240x120 the panel grows to 320x160, shrinks to 200x80, below its first size, then becomes
  // wider and slightly taller at 260x90.
  const Rect frames[] = {{300, 200, 320, 160}, {400, 260, 200, 80}, {150, 120, 260, 90}};
  for (const Rect& frame : frames) {
    ASSERT_TRUE(shell->hide_window("sized"));
    ASSERT_TRUE(shell->set_window_frame("sized", frame));
    ASSERT_TRUE(shell->show_window("sized"));
    // Moves and resizes take effect some time after the call, so the frame is polled until all
    // four numbers match exactly.
    EXPECT_TRUE(spin_until([&] { return place() == frame; }, 5s))
        << "asked " << frame.x << "," << frame.y << " " << frame.width << "x" << frame.height << ", got " << place().x
        << "," << place().y << " " << place().width << "x" << place().height;
  }
  ASSERT_TRUE(shell->destroy_window("sized"));
}

TEST_F(ShellTest, WindowOperationsOnMissingWindowsFailCleanly) {
  // The calls all run while the list is built; the loop then expects the same error text from each
  // of them.
  for (auto result : {shell->show_window("gone"), shell->hide_window("gone"), shell->focus_window("gone"),
                      shell->destroy_window("gone"), shell->set_window_frame("gone", Rect{0, 0, 10, 10}),
                      shell->set_click_through("gone", true), shell->make_non_activating("gone"),
                      shell->set_background_color("gone", Color{})}) {
    // Must stop the test here, since error() may only be read when there is no value.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no window labelled gone");
  }
  // An empty label is refused.
  EXPECT_FALSE(shell->create_window(page("", "")));

  // A reply that arrives after its window was destroyed is dropped quietly.
  ASSERT_TRUE(shell->create_window(page("short-lived", "?case=slow")));
  ASSERT_TRUE(spin_until([] { return shell->window_exists("short-lived"); }));
  // 150 ms is less than the 300 ms slow_echo waits, and the 500 ms after the destruction outlasts
  // it, so a late answer arrives while the loop is still being served.
  spin_for(150ms);
  ASSERT_TRUE(shell->destroy_window("short-lived"));
  spin_for(500ms);
  EXPECT_FALSE(shell->window_exists("short-lived"));
  // The second window with the same label has to be refused. Destroying "dup" below proves that
  // the first one was created, so the check did not pass merely because both failed.
  EXPECT_FALSE(shell->create_window(page("dup", "")) && shell->create_window(page("dup", "")));
  ASSERT_TRUE(shell->destroy_window("dup"));
}

// Sends the same close request twice and changes only the handler's answer: with Prevent the
// window must survive, with Proceed it must go and a Destroyed event must be recorded.
TEST_F(ShellTest, CloseRequestsGoToTheHandlerWhichMayPreventThem) {
  Display* d = xdisplay();
  WindowOptions o = page("closable", "?case=idle");
  o.title = "Closable";
  ASSERT_TRUE(shell->create_window(o));
  std::optional<Window> w;
  ASSERT_TRUE(spin_until([&] { return (w = gui_test::find_client(d, "Closable")) && gui_test::is_viewable(d, *w); }));

  close_answer = CloseAction::Prevent;
  gui_test::request_close(d, *w);
  ASSERT_TRUE(spin_until([] {
    return std::any_of(window_events.begin(), window_events.end(),
                       [](const WindowEvent& e) { return e.kind == WindowEventKind::CloseRequested; });
  }));
  // The request has been seen by now; this leaves time for a wrongly allowed close to take effect.
  spin_for(200ms);
  EXPECT_TRUE(shell->window_exists("closable"));

  close_answer = CloseAction::Proceed;
  gui_test::request_close(d, *w);
  ASSERT_TRUE(spin_until([] { return !shell->window_exists("closable"); }));
  EXPECT_TRUE(std::any_of(window_events.begin(), window_events.end(), [](const WindowEvent& e) {
    return e.label == "closable" && e.kind == WindowEventKind::Destroyed;
  }));
  // Restores the default for the tests that run after this one.
  close_answer = CloseAction::Prevent;
}

// The monitor records each key event and swallows only the press of Return. Comparing its record
// with the "keydown" reports of the page shows what was seen first and what was let through.
TEST_F(ShellTest, TheLocalKeyMonitorSeesKeysBeforeThePageAndMaySwallowThem) {
  Display* d = xdisplay();
  std::vector<InputEvent> seen;
  ASSERT_TRUE(shell->set_local_key_monitor([&](const InputEvent& e) {
    seen.push_back(e);
    return e.type == InputEventType::KeyDown && e.key == Key::Return ? TapDecision::Swallow : TapDecision::Pass;
  }));
  WindowOptions o = page("keys", "?case=idle");
  o.title = "Keys";
  ASSERT_TRUE(shell->create_window(o));
  ASSERT_TRUE(spin_until([] { return has_report("keys", "ready"); }));
  ASSERT_TRUE(shell->focus_window("keys"));
  std::optional<Window> w;
  // Fake keys go to whichever window has the focus, so typing starts only once the X server shows
  // this one as active.
  ASSERT_TRUE(spin_until([&] { return (w = gui_test::find_client(d, "Keys")) && active_window(d) == *w; }));
  // Presses and releases a key through the X server, as a keyboard would. The flush sends the
  // buffered requests, since nothing here waits for an answer.
  const auto tap = [&](KeySym sym) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), False, CurrentTime);
    XFlush(d);
  };
  tap(XK_Alt_L);
  tap(XK_Return);
  tap(XK_a);
  // Two keydowns are expected, for Alt and "a"; Return must not be among them.
  ASSERT_TRUE(
      spin_until([] { return has_report("keys", "keydown") && reports_named("keys", "keydown").size() >= 2; }, 5s));
  // Leaves time for a wrong second delivery of "a" to show up in the counts below.
  spin_for(200ms);
  // Alt down/up as flag changes, Return swallowed, "a" passed to the page.
  ASSERT_GE(seen.size(), 5u);
  EXPECT_EQ(seen[0].type, InputEventType::FlagsChanged);
  EXPECT_EQ(seen[0].key, Key::AltLeft);
  // The modifiers describe the state after the change: Alt is set in its own press and gone in its
  // release.
  EXPECT_EQ(seen[0].modifiers, Modifier::Alt);
  EXPECT_EQ(seen[1].type, InputEventType::FlagsChanged);
  EXPECT_TRUE(seen[1].modifiers.empty());
  EXPECT_EQ(seen[2].type, InputEventType::KeyDown);
  EXPECT_EQ(seen[2].key, Key::Return);
  std::vector<std::string> keys;
  for (const auto& r : reports_named("keys", "keydown")) keys.push_back(r.value);
  EXPECT_EQ(keys, (std::vector<std::string>{"Alt", "a"}));
  // The page does not handle "a" and WebKit hands it back to the window: the
  // monitor still sees it once.
  const auto presses = [&](Key key) {
    return std::count_if(seen.begin(), seen.end(),
                         [key](const InputEvent& e) { return e.type == InputEventType::KeyDown && e.key == key; });
  };
  EXPECT_EQ(presses(Key::A), 1);
  EXPECT_EQ(presses(Key::Return), 1);
  // The monitor refers to the local vector seen, so it has to be removed before the test returns.
  ASSERT_TRUE(shell->set_local_key_monitor(nullptr));
  ASSERT_TRUE(shell->destroy_window("keys"));
}

TEST_F(ShellTest, MainThreadDispatch) {
  EXPECT_TRUE(shell->is_main_thread());
  std::atomic<bool> on_main{false}, ran{false};
  std::thread([&] {
    EXPECT_FALSE(shell->is_main_thread());
    // The main thread is blocked in join(), so run_on_main must only queue the step and return;
    // waiting for it here would deadlock.
    shell->run_on_main([&] {
      // Stored before ran, so a test that sees ran set can rely on this value.
      on_main = shell->is_main_thread();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(spin_until([&] { return ran.load(); }));
  EXPECT_TRUE(on_main);

  // The toolkit is touched on the main thread only: a worker's window call is
  // refused; a worker hands its window step to the main thread and waits.
  std::expected<void, std::string> refused, waited;
  bool step_on_main = false;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // "gone" does not exist either, yet the error names the thread: the thread is checked before
    // the label.
    refused = shell->hide_window("gone");
    waited = shell->run_on_main_and_wait([&]() -> std::expected<void, std::string> {
      step_on_main = shell->is_main_thread();
      return shell->hide_window("gone");
    });
    done = true;
  });
  // The worker waits for a step that only this loop can run, so the loop is served first and the
  // thread joined afterwards. The other order would deadlock.
  const bool finished = spin_until([&] { return done.load(); });
  // Comes before the assertions because they may return early, and destroying a thread that is
  // still joinable ends the program.
  worker.join();
  ASSERT_TRUE(finished);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "hide_window gone: refused, called off the main thread");
  ASSERT_FALSE(waited);
  // The step's own error comes back to the worker unchanged.
  EXPECT_EQ(waited.error(), "no window labelled gone");
  EXPECT_TRUE(step_on_main);
}

}  // namespace
}  // namespace velto::linux_shell
