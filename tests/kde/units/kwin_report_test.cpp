// KWin's window system without KWin: the script it loads, run under Node
// against a stand-in of KWin 5's and of KWin 6's scripting world, and the
// reports it sends back read as the desktop reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/linux/kwin/window_system.hpp"

namespace velto::kwin {
namespace {

using Json = nlohmann::json;

// Both worlds below write these ids out again in their JavaScript, so an id changed here must be
// changed there too; the two differ in their last digit alone, a for zenity and b for konsole.
constexpr char kZenity[] = "{0a1b2c3d-0000-4000-8000-00000000000a}";
constexpr char kKonsole[] = "{0a1b2c3d-0000-4000-8000-00000000000b}";

// Two windows (a native zenity with KWin's title bar above its surface,
// an Xwayland konsole), two screens (the second left of the first, a panel
// at the first's bottom), in either KWin's words. __ACTIVE__ names the
// active one.
constexpr char kKWin5[] = R"js(
const mk = (id, cls, pid, x, y, w, h, windowId) => ({internalId: id, resourceClass: cls, pid: pid, windowId: windowId,
  bufferGeometry: {x: x, y: y, width: w, height: h}, frameGeometry: {x: x, y: y - 30, width: w, height: h + 30}});
const zenity = mk("{0a1b2c3d-0000-4000-8000-00000000000a}", "zenity", 41, 100, 200, 300, 100, undefined);
const konsole = mk("{0a1b2c3d-0000-4000-8000-00000000000b}", "konsole", 42, -900, 50, 800, 600, 4194307);
const KWin = {FullScreenArea: 5, MaximizeArea: 2};
const screens = [[{x: 0, y: 0, width: 1280, height: 720}, {x: 0, y: 0, width: 1280, height: 676}],
                 [{x: -1024, y: 0, width: 1024, height: 768}, {x: -1024, y: 0, width: 1024, height: 768}]];
var workspace = {activeClient: __ACTIVE__, clientList: () => [zenity, konsole], numScreens: 2, currentDesktop: 1,
  clientArea: (option, screen, desktop) => screens[screen][option === KWin.MaximizeArea ? 1 : 0]};
)js";
// The same windows and screens under KWin 6's names: activeWindow for activeClient, windowList()
// for clientList(), and screens as objects instead of a count with indices. clientArea here gives
// the smaller area whatever option it is asked with, so the first screen's full height of 720 can
// only come from its geometry; in the KWin 5 world the option decides between 720 and 676.
constexpr char kKWin6[] = R"js(
const mk = (id, cls, pid, x, y, w, h, windowId) => ({internalId: id, resourceClass: cls, pid: pid, windowId: windowId,
  bufferGeometry: {x: x, y: y, width: w, height: h}, frameGeometry: {x: x, y: y - 30, width: w, height: h + 30}});
const zenity = mk("{0a1b2c3d-0000-4000-8000-00000000000a}", "zenity", 41, 100, 200, 300, 100, undefined);
const konsole = mk("{0a1b2c3d-0000-4000-8000-00000000000b}", "konsole", 42, -900, 50, 800, 600, 4194307);
const KWin = {FullScreenArea: 5, MaximizeArea: 2};
const first = {geometry: {x: 0, y: 0, width: 1280, height: 720}, area: {x: 0, y: 0, width: 1280, height: 676}};
const second = {geometry: {x: -1024, y: 0, width: 1024, height: 768}, area: {x: -1024, y: 0, width: 1024, height: 768}};
var workspace = {activeWindow: __ACTIVE__, windowList: () => [zenity, konsole], screens: [first, second],
  currentDesktop: {id: "one"}, clientArea: (option, output, desktop) => output.area};
)js";

// Runs the script under Node in that world; the calls it made to callDBus.
std::optional<Json> run_script(const std::string& world, const std::string& active,
                               const std::optional<std::string>& activate) {
  std::string program = world;
  // 10 is the length of __ACTIVE__. The name goes in without quotes, as a JavaScript expression,
  // so it has to be a constant the world declares; a world without the placeholder would make
  // replace throw, as find then returns npos.
  program.replace(program.find("__ACTIVE__"), 10, active);
  // The order matters: calls and callDBus must exist before the script runs, and the world before
  // the script reads workspace. The line that prints comes last, so it sees the window left active
  // after any activation, through whichever of the two names this world defines.
  program = "const calls = [];\nfunction callDBus(...args) { calls.push(args); }\n" + program +
            script_source(":1.42", "0123456789abcdef0123456789abcdef", activate) +
            "\nconsole.log(JSON.stringify({calls: calls, active: String((workspace.activeWindow !== undefined ? "
            "workspace.activeWindow : workspace.activeClient).internalId)}));\n";
  const std::string path = testing::TempDir() + "kwin_script_test.js";
  // The stream is a temporary, so the program is flushed and closed at the end of this statement,
  // before Node opens it. Each run overwrites the file of the one before.
  std::ofstream(path) << program;
  // Errors are joined to the output so that a script that throws shows Node's own message in the
  // test's failure.
  FILE* pipe = popen((std::string(VELTO_NODE) + " " + path + " 2>&1").c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  // The output has been read to its end by now, so Node cannot be stuck on a full pipe while
  // pclose waits for it. A status other than 0 covers a script that threw as well as a Node that
  // did not start.
  if (pclose(pipe) != 0) {
    ADD_FAILURE() << "node failed: " << out;
    return std::nullopt;
  }
  // The last argument turns exceptions off: bad text gives a discarded value, which is reported
  // below together with the text itself.
  Json parsed = Json::parse(out, nullptr, false);
  if (parsed.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << out;
    return std::nullopt;
  }
  return parsed;
}

// Each case goes the whole way: script_source's text runs in one of the worlds, the recorded
// callDBus arguments are checked one by one, and the last of them goes through parse_report as a
// real answer would.
TEST(KWinScript, ReportsTheActiveWindowAndTheScreensInKWin5AndKWin6) {
  struct Case {
    const char* name;
    const char* world;
    const char* active;  // the stand-in's variable
    std::optional<std::string> activate;
    // Checked twice, against the world's own state and against the report, so a script that
    // activates a window but reports the earlier one fails.
    std::string expected_id;  // active after the script ran
    bool x11;
    Rect surface;
    // Three answers: nothing when no activation was asked for, true when the window was found,
    // false when it was not.
    std::optional<bool> activated;
  };
  // In the third case zenity is in front and konsole's id is given: the report must name konsole
  // with its surface at -900, 50, so it has to be put together after the activation. In the last
  // case the id matches no window, and zenity stays in front.
  const Case cases[] = {
      {"KWin 5, zenity in front", kKWin5, "zenity", std::nullopt, kZenity, false, {100, 200, 300, 100}, std::nullopt},
      {"KWin 6, the Xwayland konsole in front",
       kKWin6,
       "konsole",
       std::nullopt,
       kKonsole,
       true,
       {-900, 50, 800, 600},
       std::nullopt},
      {"KWin 5, konsole activated again",
       kKWin5,
       "zenity",
       std::string(kKonsole),
       kKonsole,
       true,
       {-900, 50, 800, 600},
       true},
      {"KWin 6, zenity activated again",
       kKWin6,
       "konsole",
       std::string(kZenity),
       kZenity,
       false,
       {100, 200, 300, 100},
       true},
      {"KWin 5, a window that is gone",
       kKWin5,
       "zenity",
       std::string("{0a1b2c3d-0000-4000-8000-0000000000ff}"),
       kZenity,
       false,
       {100, 200, 300, 100},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ran = run_script(c.world, c.active, c.activate);
    ASSERT_TRUE(ran.has_value());
    EXPECT_EQ((*ran)["active"], c.expected_id);
    // Exactly one report for each run; the check has to stop the test here, because the next line
    // takes the first call.
    ASSERT_EQ((*ran)["calls"].size(), 1u);
    const Json& call = (*ran)["calls"][0];
    // To this process, at its report object, with the question's token.
    EXPECT_EQ(call[0], ":1.42");
    EXPECT_EQ(call[1], kReportPath);
    EXPECT_EQ(call[2], kReportInterface);
    EXPECT_EQ(call[3], "Report");
    EXPECT_EQ(call[4], "0123456789abcdef0123456789abcdef");
    // The report travels as one string of JSON, the sixth argument after service, path, interface,
    // method and token.
    auto report = parse_report(call[5].get<std::string>());
    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_TRUE(report->active.has_value());
    EXPECT_EQ(report->active->id, c.expected_id);
    EXPECT_EQ(report->active->x11, c.x11);
    // The surface is the window's bufferGeometry, without the title bar: zenity's 100, 200, 300,
    // 100 goes with a frame of 100, 170, 300, 130.
    EXPECT_EQ(report->active->surface, c.surface);
    // The frame holds KWin's title bar above the surface.
    EXPECT_EQ(report->active->frame, (Rect{c.surface.x, c.surface.y - 30, c.surface.width, c.surface.height + 30}));
    // Compared as optionals, so a false where nothing was asked fails too.
    EXPECT_EQ(report->activated, c.activated);
    ASSERT_EQ(report->screens.size(), 2u);
    EXPECT_EQ(report->screens[0].frame, (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(report->screens[0].visible_frame, (Rect{0, 0, 1280, 676}));  // the panel's room left out
    // A screen left of the first has a negative x, which must come through as it is; only sizes
    // may not be negative.
    EXPECT_EQ(report->screens[1].frame, (Rect{-1024, 0, 1024, 768}));
  }
}

// Looks at the script's text alone, without Node. The object path is written out here instead of
// taken from kReportPath, so a change of that constant shows up.
TEST(KWinScript, PutsNothingButWhatItIsGivenAsLiterals) {
  const std::string source = script_source(":1.7", "feed", std::string(kZenity));
  EXPECT_NE(source.find("const wanted = \"{0a1b2c3d-0000-4000-8000-00000000000a}\";"), std::string::npos);
  EXPECT_NE(source.find("callDBus(\":1.7\", \"/com/tryvelto/velto/KWinWindows\""), std::string::npos);
  EXPECT_EQ(source.find("__"), std::string::npos);  // every placeholder filled
  // Without an id the script gets a bare null, not a quoted "null", which would be a window to
  // look for.
  EXPECT_NE(script_source(":1.7", "feed", std::nullopt).find("const wanted = null;"), std::string::npos);
}

TEST(KWinWindowIds, OnlyKWinsOwnFormIsAWindowId) {
  struct Case {
    const char* text;
    bool id;
  };
  // The text with a dash missing has a 0 in its place and so the full length of 38 characters:
  // length alone does not decide. The one after it begins with a whole id, so the match must cover
  // the entire text; script_source puts the id between quotes, and a quote inside it would end the
  // literal early.
  const Case cases[] = {
      {"{0a1b2c3d-0000-4000-8000-00000000000a}", true},
      {"{0A1B2C3D-0000-4000-8000-00000000000A}", true},
      {"0a1b2c3d-0000-4000-8000-00000000000a", false},    // no braces
      {"{0a1b2c3d-0000-4000-8000-00000000000a", false},   // one brace
      {"{0a1b2c3d-0000-4000-8000-00000000000g}", false},  // not hex
      {"{0a1b2c3d00000-4000-8000-00000000000a}", false},  // a dash missing
      {"{0a1b2c3d-0000-4000-8000-00000000000a}\"); x(", false},
      {"", false},
      {"42", false},  // sway's container ids are no KWin windows
  };
  for (const Case& c : cases) EXPECT_EQ(is_window_id(c.text), c.id) << c.text;
}

TEST(KWinReport, ChecksWhatItReadsAndTakesWhatIsSound) {
  // Only the members, without the outer braces, which the case adds. The frame starts 20 above the
  // surface and is 20 higher, 60 against 40.
  const std::string window = R"("id": "{0a1b2c3d-0000-4000-8000-00000000000a}", "resource_class": "zenity",
      "pid": 41, "x11": false, "surface": {"x": 10, "y": 20, "width": 30, "height": 40},
      "frame": {"x": 10, "y": 0, "width": 30, "height": 60})";
  const std::string screen = R"({"geometry": {"x": 0, "y": 0, "width": 800, "height": 600},
      "area": {"x": 0, "y": 0, "width": 800, "height": 560}})";
  struct Case {
    const char* name;
    std::string json;
    // Any part of the message is enough, so the wording around it may change.
    std::string error;  // empty: a report
    std::size_t screens = 0;
    bool active = false;
  };
  // A screen of size 0 by 0 is dropped and the rest of the report kept, while a width of -5
  // refuses the whole report. In the last three cases more than one member is missing or wrong, so
  // the expected message also fixes which is checked first: the surface before the empty frame,
  // the geometry before the empty area.
  const Case cases[] = {
      {"a whole report", "{\"active\": {" + window + "}, \"activated\": null, \"screens\": [" + screen + "]}", "", 1,
       true},
      {"no window active", "{\"active\": null, \"activated\": null, \"screens\": [" + screen + "]}", "", 1, false},
      {"a screen switched off is left out",
       "{\"active\": null, \"screens\": [" + screen +
           R"(, {"geometry": {"x": 0, "y": 0, "width": 0, "height": 0},)"
           R"( "area": {"x": 0, "y": 0, "width": 0, "height": 0}}]})",
       "", 1, false},
      {"not JSON", "{\"active\": ", "no JSON object"},
      {"no screens", "{\"active\": null}", "no screens"},
      {"an id that is no window id",
       R"({"active": {"id": "x", "surface": {"x": 0, "y": 0, "width": 1, "height": 1},)"
       R"( "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}, "screens": []})",
       "no window id"},
      {"a surface without numbers",
       R"({"active": {"id": "{0a1b2c3d-0000-4000-8000-00000000000a}", "surface": {"x": "0"}, "frame": {}},)"
       R"( "screens": []})",
       "surface has no number x"},
      {"a negative size",
       R"({"active": null, "screens": [{"geometry": {"x": 0, "y": 0, "width": -5, "height": 10}, "area": {}}]})",
       "negative size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = parse_report(c.json);
    if (!c.error.empty()) {
      ASSERT_FALSE(report.has_value());
      EXPECT_NE(report.error().find(c.error), std::string::npos) << report.error();
      // A refused report holds no value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->screens.size(), c.screens);
    EXPECT_EQ(report->active.has_value(), c.active);
    if (c.active) {
      EXPECT_EQ(report->active->resource_class, "zenity");
      EXPECT_EQ(report->active->pid, 41);
      EXPECT_EQ(report->active->surface, (Rect{10, 20, 30, 40}));
    }
  }
  // A usable area outside its screen (a panel's strut gone wrong) is the whole screen.
  auto odd = parse_report(R"({"active": null, "screens": [{"geometry": {"x": 0, "y": 0, "width": 800, "height": 600},
      "area": {"x": 700, "y": 0, "width": 400, "height": 600}}]})");
  ASSERT_TRUE(odd.has_value()) << odd.error();
  // The area runs from 700 to 1100 on a screen 800 wide. It is not cut down to the 100 that
  // overlap; the full 800 by 600 is taken instead.
  EXPECT_EQ(odd->screens[0].visible_frame, (Rect{0, 0, 800, 600}));
}

}  // namespace
}  // namespace velto::kwin
