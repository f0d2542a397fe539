#include "desktop/permissions.hpp"

#include <gtest/gtest.h>

#include "platform/fake/fake_desktop.hpp"
#include "platform/fake/manual_clock.hpp"
#include "platform/fake/no_desktop.hpp"

namespace velto {
namespace {

using Json = nlohmann::json;

// The "ok" of each check, in the answer's order (bus, enabled, toolkit, keys, input).
Json oks_of(const Json& answer) {
  Json oks = Json::array();
  for (const auto& check : answer.at("checks")) oks.push_back(check.at("ok"));
  return oks;
}

TEST(Permissions, ChecksNameEveryPartInOrder) {
  NoDesktop desktop;
  const Json answer = check_permissions(desktop);
  EXPECT_EQ(answer.at("accessibility"), false);
  std::vector<std::string> ids;
  for (const auto& check : answer.at("checks")) {
    ids.push_back(check.at("id"));
    EXPECT_FALSE(check.at("label").get<std::string>().empty());
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"bus", "enabled", "toolkit", "keys", "input"}));
  // No desktop: nothing is there, and no desktop setting applies.
  EXPECT_EQ(oks_of(answer), Json::array({false, false, nullptr, false, false}));
}

// What check_permissions answers for a desktop's status, what the button
// (open_permission_settings) asks of it, and what the check answers after.
TEST(Permissions, StatusRequestAndCheckAgain) {
  struct Case {
    const char* name;
    AccessibilityStatus status;
    bool trusted;
    Json oks;
    bool requests;  // whether the button asks the desktop to switch something on
    bool trusted_after;
    Json oks_after;
  };
  const Case cases[] = {
      {"everything there, no toolkit setting on this desktop",
       {true, true, std::nullopt, true, true},
       true,
       {true, true, nullptr, true, true},
       false,
       true,
       {true, true, nullptr, true, true}},
      {"switched off, GNOME setting off: both switched on",
       {true, false, false, true, true},
       false,
       {true, false, false, true, true},
       true,
       true,
       {true, true, true, true, true}},
      {"trusted but the GNOME setting is off: the setting is switched on",
       {true, true, false, true, true},
       true,
       {true, true, false, true, true},
       true,
       true,
       {true, true, true, true, true}},
      {"no accessibility bus: asked, and still missing",
       {false, false, std::nullopt, true, true},
       false,
       {false, false, nullptr, true, true},
       true,
       false,
       {false, false, nullptr, true, true}},
      {"no keystroke injection: nothing the button can switch",
       {true, true, true, false, true},
       false,
       {true, true, true, false, true},
       false,
       false,
       {true, true, true, false, true}},
      {"no input watching: nothing the button can switch",
       {true, true, std::nullopt, true, false},
       false,
       {true, true, nullptr, true, false},
       false,
       false,
       {true, true, nullptr, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    FakeDesktop desktop(clock);
    desktop.set_accessibility_status(c.status);
    Json answer = check_permissions(desktop);
    EXPECT_EQ(answer.at("accessibility"), c.trusted);
    EXPECT_EQ(oks_of(answer), c.oks);

    open_permission_settings(desktop, "camera");  // not a permission this program asks for
    EXPECT_EQ(desktop.accessibility.requests(), 0);
    open_permission_settings(desktop, "accessibility");
    EXPECT_EQ(desktop.accessibility.requests(), c.requests ? 1 : 0);

    answer = check_permissions(desktop);
    EXPECT_EQ(answer.at("accessibility"), c.trusted_after);
    EXPECT_EQ(oks_of(answer), c.oks_after);
  }
}

TEST(Permissions, SetTrustedKeepsTheStatusInStep) {
  ManualClock clock;
  FakeDesktop desktop(clock);
  desktop.set_trusted(false);
  EXPECT_FALSE(accessibility_trusted(desktop));
  EXPECT_EQ(oks_of(check_permissions(desktop)), Json::array({true, false, nullptr, true, true}));
  desktop.set_trusted(true);
  EXPECT_TRUE(accessibility_trusted(desktop));
  EXPECT_EQ(check_permissions(desktop).at("accessibility"), true);
}

// The status is made of the parts in place: a tap put in place of the
// desktop's own (as the one that reads /dev/input is) answers the input
// check. Trust asks for a tap and keystrokes only where the session has them
// to give: a native Wayland client is shown no other application's keys, and
// its keystrokes are the compositor's grant (KWin's fake input), so it is
// trusted on the accessibility bus alone, the keys line saying the rest.
TEST(Permissions, TheTapInPlaceAnswersAndNativeWaylandTrustsOnAccessibilityAlone) {
  struct Case {
    const char* name;
    DesktopSession session;
    bool tap_replaced;
    bool keystrokes;
    bool trusted;
  };
  const DesktopSession native{SessionKind::Wayland, {}, {}, false};
  const Case cases[] = {
      {"X11, its own tap missing", {}, false, true, false},
      {"X11, a tap in place of its own", {}, true, true, true},
      {"X11, no keystrokes", {}, true, false, false},
      {"through XWayland, its own tap missing", {SessionKind::Wayland, {}, {}, true}, false, true, false},
      {"native Wayland, no tap", native, false, true, true},
      {"native Wayland, no keystrokes granted (KDE without its entry)", native, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    FakeDesktop desktop(clock);
    desktop.set_session(c.session);
    desktop.input_tap.set_available(false);
    desktop.keystrokes.set_available(c.keystrokes);
    FakeInputTap other(desktop);
    if (c.tap_replaced) desktop.replace(other);
    const Json answer = check_permissions(desktop);
    EXPECT_EQ(answer.at("accessibility"), c.trusted);
    EXPECT_EQ(oks_of(answer).back(), c.tap_replaced);
    EXPECT_EQ(oks_of(answer)[3], c.keystrokes);  // the keys line says it either way
    EXPECT_EQ(accessibility_trusted(desktop), c.trusted);
  }
}

}  // namespace
}  // namespace velto
