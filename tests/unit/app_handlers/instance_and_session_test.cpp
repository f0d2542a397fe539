// `velto --inline` and its kind: the command line, the running instance's
// handling of a later start's request, and what the program says about the
// desktop session it found.
#include <gtest/gtest.h>

#include <map>

#include "app/command_line.hpp"
#include "app/commands.hpp"
#include "app/desktop_triggers.hpp"
#include "app/instance_messages.hpp"
#include "app/native_handlers.hpp"
#include "app/task_runner.hpp"
#include "app/tray_menu.hpp"
#include "base/desktop_session.hpp"
#include "keyboard_triggers/key_listener.hpp"
#include "platform/fake/fake_environment.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

// Sorts a command line into a plain start or a request for the running instance. A request is
// stored as an event name, so --inline becomes event::trigger_inline_mode, while a deep link stays
// in arguments and leaves the message empty.
TEST(CommandLineTest, ParsesStartsAndInstanceRequests) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    std::optional<std::string> message;  // the request for the running instance
    bool dev = false;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"nothing: a plain start", {}, std::nullopt},
      {"development pages", {"--dev"}, std::nullopt, true},
      {"a deep link is kept",
       {"com.tryvelto.velto://auth?x=1"},
       std::nullopt,
       false,
       {"com.tryvelto.velto://auth?x=1"}},
      {"inline goes to the instance", {"--inline"}, event::trigger_inline_mode},
      {"popup goes to the instance", {"--popup"}, event::trigger_popup_mode},
      {"settings goes to the instance", {"--settings"}, event::show_magic_bar_window},
      {"the same request twice is one", {"--inline", "--inline"}, event::trigger_inline_mode},
  };
  // Every field is compared in each case, so an option that also sets something it should not is
  // noticed: --dev must leave both the message and the arguments empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parse_command_line(c.args);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(line->instance_message, c.message);
    EXPECT_EQ(line->dev, c.dev);
    EXPECT_EQ(line->arguments, c.arguments);
    EXPECT_FALSE(line->help);
  }
  // Help is checked apart from the table, since the loop expects it to be false throughout.
  const std::vector<std::string_view> help = {"-h"};
  EXPECT_TRUE(parse_command_line(help)->help);
}

// A request for the running instance must stand alone. Repeating the same one is accepted by the
// test above, but a second, different request, a start option or a deep link beside it is an error
// and not silently dropped.
TEST(CommandLineTest, RefusesWhatItWouldOtherwiseIgnore) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    std::string error;
  };
  // "--inlin" is refused although it is the start of a known option: abbreviations are not
  // completed.
  const Case cases[] = {
      {"unknown long option", {"--inlin"}, "unknown option --inlin"},
      {"unknown short option", {"-x"}, "unknown option -x"},
      {"two different requests", {"--inline", "--popup"}, "--inline and --popup cannot be combined"},
      {"a start option beside a request", {"--inline", "--dev"}, "--inline takes no other argument"},
      {"a deep link beside a request", {"--popup", "com.tryvelto.velto://x"}, "--popup takes no other argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = parse_command_line(c.args);
    ASSERT_FALSE(line.has_value());
    EXPECT_EQ(line.error(), c.error);
  }
}

class InstanceMessageTest : public ::testing::Test {
 protected:
  FakeEnvironment env;
};

// Two gates apply to the triggers: the tray's disable switch and the listener's active flag. The
// settings request passes both, so the window can still be opened while the triggers are off.
// Names outside these three requests are refused, even when they are real events of the program.
TEST_F(InstanceMessageTest, FiresOnlyTheUserTriggersAndOnlyWhenATapWouldToo) {
  struct Case {
    const char* name;
    std::string message;
    bool disabled = false;   // the tray's Disable
    bool suspended = false;  // one of the program's windows is up
    bool fired;
  };
  const Case cases[] = {
      {"inline", event::trigger_inline_mode, false, false, true},
      {"popup", event::trigger_popup_mode, false, false, true},
      {"another event is not for other processes", event::inline_preview_confirm, false, false, false},
      {"a made-up name", "quit", false, false, false},
      {"disabled from the tray", event::trigger_inline_mode, true, false, false},
      {"a program window is up", event::trigger_inline_mode, false, true, false},
      {"settings, as the tray's item", event::show_magic_bar_window, false, false, true},
      {"settings while disabled from the tray", event::show_magic_bar_window, true, false, true},
      {"settings while a program window is up", event::show_magic_bar_window, false, true, true},
  };
  // Registered once, before the loop; clearing the log between cases removes the recorded events
  // but not this handler.
  listen_for_instance_messages(env.app);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.log.clear();
    env.app.key_listener.GLOBALLY_DISABLED.store(c.disabled);
    // The flag is the inverse of the case's field: an active listener means that no window of the
    // program suspends the triggers.
    env.app.key_listener.LISTENER_ACTIVE.store(!c.suspended);
    // The message is first given to the handler directly, where a refusal shows as an error.
    EXPECT_EQ(handle_instance_message(env.app, c.message).has_value(), c.fired);
    // The same message then arrives through the shell. It counts as received even when the handler
    // refuses it, because this result only tells that a handler was there.
    EXPECT_TRUE(env.shell.receive_instance_message(c.message));
    // Both routes emit, so an accepted message is logged twice and a refused one not at all.
    EXPECT_EQ(env.log.count(c.message), c.fired ? 2 : 0);
  }
}

// With no handler registered, the shell answers false, which tells the sender apart from a request
// that was received but refused. Nothing is kept for later either: the event count stays at zero.
TEST_F(InstanceMessageTest, ARequestBeforeTheStartSetTheHandlerIsNotTaken) {
  EXPECT_FALSE(env.shell.receive_instance_message(event::trigger_inline_mode));
  EXPECT_EQ(env.log.count(event::trigger_inline_mode), 0);
}

// An explicit "x11" session type wins over a Wayland socket, and "wayland" is enough without one.
// With another type, such as "tty", or none, a non-empty WAYLAND_DISPLAY decides, and X11 is the
// fallback.
TEST(DesktopSessionTest, DetectsTheSessionFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    SessionKind kind;
  };
  const Case cases[] = {
      {"nothing set", {}, SessionKind::X11},
      {"an X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, SessionKind::X11},
      {"a Wayland session", {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}, SessionKind::Wayland},
      {"session type only", {{"XDG_SESSION_TYPE", "wayland"}}, SessionKind::Wayland},
      {"a Wayland socket without a session type", {{"WAYLAND_DISPLAY", "wayland-1"}}, SessionKind::Wayland},
      {"a tty session with a Wayland socket",
       {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       SessionKind::Wayland},
      {"an empty socket name", {{"WAYLAND_DISPLAY", ""}}, SessionKind::X11},
      {"X11 said outright beside a nested compositor",
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       SessionKind::X11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup keeps an unset variable (nullopt) apart from an empty one (""), so the empty
    // socket name case really tests that an empty value counts as no socket.
    const DesktopSession session = detect_desktop_session([&](std::string_view name) -> std::optional<std::string> {
      auto found = c.environment.find(std::string(name));
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    });
    EXPECT_EQ(session.kind, c.kind);
    const bool wayland = c.kind == SessionKind::Wayland;
    // The environment alone already gives a Wayland session a list of missing abilities, while an
    // X11 session has none.
    EXPECT_EQ(session.missing.empty(), !wayland);
    const Json json = desktop_session_json(session);
    EXPECT_EQ(json["session"], wayland ? "wayland" : "x11");
    EXPECT_EQ(json["missing"].size(), session.missing.size());
    // Said where the user sees it: the start's log and the tray.
    const auto notice = desktop_session_notice(session);
    // An X11 session gives no notice at all, so the start has nothing to report there.
    EXPECT_EQ(notice.has_value(), wayland);
    if (notice) {
      EXPECT_NE(notice->find("velto --inline"), std::string::npos);
    }
    // Compared in both directions: the tooltip must offer the command on Wayland and must not
    // mention it on X11.
    EXPECT_EQ(tray_tooltip(session).find("velto --inline") != std::string::npos, wayland);
  }
}

// Follows the settings page's command through three states of one environment: the fake desktop's
// default session, a Wayland session set by hand, and that same session after the desktop bound a
// trigger.
TEST(DesktopSessionTest, SettingsReadsTheSessionTheDesktopReports) {
  FakeEnvironment env;
  TaskRunner tasks;
  CommandRegistry registry{env.app, tasks};
  // The calls below are made in the name of "main", so that window exists first, though hidden.
  ASSERT_TRUE(env.shell.create_window(WindowOptions{.label = "main", .visible = false}));
  register_desktop_commands(registry);
  env.shell.set_command_handler(registry.handler());
  auto x11 = env.shell.invoke("main", command::get_desktop_session, Json::object());
  ASSERT_TRUE(x11.has_value()) << x11.error();
  EXPECT_EQ(
      *x11,
      (Json{
          {"session", "x11"}, {"through_xwayland", false}, {"missing", Json::array()}, {"triggers", Json::object()}}));
  // The fields are the kind, what is missing, the bound triggers and whether the program runs
  // through XWayland; nothing is bound yet.
  env.desktop.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true});
  auto wayland = env.shell.invoke("main", command::get_desktop_session, Json::object());
  ASSERT_TRUE(wayland.has_value()) << wayland.error();
  EXPECT_EQ(*wayland, (Json{{"session", "wayland"},
                            {"through_xwayland", true},
                            {"missing", {kMissingGlobalTrigger, kMissingNativeTyping}},
                            {"triggers", Json::object()}}));
  // Once the desktop bound the inline trigger, it is no longer missing.
  on_desktop_triggers_bound(env.app, {{kInlineTriggerId, "Ctrl+Alt+Space"}});
  // The desktop's own session was not set again: the command adds the bound triggers to it when
  // asked. The popup was not bound, so "triggers" has no entry for it.
  auto bound = env.shell.invoke("main", command::get_desktop_session, Json::object());
  ASSERT_TRUE(bound.has_value()) << bound.error();
  EXPECT_EQ(*bound, (Json{{"session", "wayland"},
                          {"through_xwayland", true},
                          {"missing", {kMissingNativeTyping}},
                          {"triggers", {{"inline", "Ctrl+Alt+Space"}}}}));
  // Lets the remaining tasks finish while the registry and the environment they may use still
  // exist.
  tasks.wait_idle();
}

// Only the inline trigger makes up for the missing global one. With just the popup bound, both
// entries stay missing and the tooltip still points to the command line.
TEST(DesktopSessionTest, TriggersTheDesktopBoundGiveBackTheGlobalTrigger) {
  struct Case {
    const char* name;
    DesktopTriggers triggers;
    std::vector<std::string> missing;
    const char* tooltip_has;  // what the tray's tooltip tells
  };
  const std::vector<std::string> both = {kMissingGlobalTrigger, kMissingNativeTyping};
  // The triggers are given as inline, then popup; an empty string means not bound.
  const Case cases[] = {
      {"nothing bound", {}, both, "velto --inline"},
      {"the inline trigger bound", {"Ctrl+Alt+Space", "Ctrl+;"}, {kMissingNativeTyping}, "Ctrl+Alt+Space transforms"},
      {"only the popup bound", {"", "Ctrl+;"}, both, "velto --inline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is a new session with the triggers filled in, so each case starts from the same
    // two missing entries.
    const DesktopSession session = with_desktop_triggers({SessionKind::Wayland, both}, c.triggers);
    EXPECT_EQ(session.missing, c.missing);
    EXPECT_EQ(session.triggers, c.triggers);
    EXPECT_NE(tray_tooltip(session).find(c.tooltip_has), std::string::npos) << tray_tooltip(session);
  }
  // A default session is X11 with nothing missing, and its tooltip is just the name.
  EXPECT_EQ(tray_tooltip(with_desktop_triggers({}, {})), "Velto");
}

// The notice is put together from the missing entries, and how the program runs changes the
// wording. A missing global trigger reads "works only in X11" through XWayland but "is not seen"
// in a native client. Some entries silence others: when no text can be reached at all, the "only
// through accessibility" part is left out.
TEST(DesktopSessionTest, TheStartsNoticeSaysOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    bool through_xwayland;
    std::vector<std::string> missing;
    std::vector<const char*> says;
    std::vector<const char*> never_says;
  };
  // Each case lists phrases that must appear and phrases that belong to other situations. For
  // example, the usermod advice is expected where kMissingInputDevices is listed, and the cases
  // that forbid "input group" do not list it.
  const Case cases[] = {
      {"XWayland: nothing reaches native applications",
       true,
       {kMissingGlobalTrigger, kMissingNativeTyping},
       {"runs through XWayland", "double tap of Alt works only in X11", "only through accessibility", "velto --inline"},
       {"input group"}},
      {"XWayland: the keyboards are read, the double tap works everywhere",
       true,
       {kMissingNativeTyping},
       {"only through accessibility"},
       {"double tap", "velto --inline", "input group", "extension"}},
      {"XWayland on GNOME without the extension, typing not allowed yet",
       true,
       {kMissingGlobalTrigger, kMissingNativeTyping, kMissingWindowFocus},
       {"remote control dialog", "gnome-extensions enable velto-windows@tryvelto.com", "bottom centre"},
       {"sway IPC", "input group"}},
      {"XWayland on GNOME, typing allowed, no extension",
       true,
       {kMissingGlobalTrigger, kMissingWindowFocus},
       {"double tap of Alt works only in X11", "gnome-extensions enable"},
       {"only through accessibility"}},
      {"XWayland: the keyboards were asked for and cannot be read",
       true,
       {kMissingGlobalTrigger, kMissingNativeTyping, kMissingInputDevices},
       {"double tap of Alt works only in X11", "velto --inline", "sudo usermod -aG input $USER"},
       {}},
      // A native client: no X11 tap runs, so nothing of "X11 applications".
      {"native, sway with everything: only the double tap",
       false,
       {kMissingGlobalTrigger},
       {"Wayland session: the double tap of Alt is not seen", "velto --inline"},
       {"XWayland", "X11", "accessibility", "clipboard", "focused window", "input group"}},
      {"native, the keyboards are read: no word of the double tap",
       false,
       {kMissingWindowFocus},
       {"focused window is unknown", "bottom centre"},
       {"double tap", "velto --inline", "XWayland"}},
      {"native GNOME: no keys, no keystrokes, no clipboard, no sway",
       false,
       {kMissingGlobalTrigger, kMissingNativeTyping, kMissingClipboardAccess, kMissingWindowFocus},
       {"is not seen", "Velto cannot type", "only through accessibility", "clipboard cannot be read",
        "focused window is unknown", "velto --inline"},
       {"X11 applications", "no application's text", "AT-SPI"}},
      {"native KDE without its desktop entry: keystrokes need the entry's line",
       false,
       {kMissingGlobalTrigger, kMissingKeystrokeGrant},
       {"Velto cannot type", "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input", "absolute path",
        "only through accessibility", "velto --inline"},
       {"virtual keyboard", "X11 applications", "clipboard"}},
      {"native, no text at all: said once, with what to turn on",
       false,
       {kMissingGlobalTrigger, kMissingNativeTyping, kMissingTextAccess},
       {"no application's text can be reached", "AT-SPI", "velto --inline"},
       {"only through accessibility", "X11 applications"}},
      {"native, the keyboards were asked for and cannot be read",
       false,
       {kMissingGlobalTrigger, kMissingInputDevices},
       {"is not seen", "velto --inline", "sudo usermod -aG input $USER"},
       {"X11 applications"}},
      {"native, only the keyboards missing (the desktop bound the trigger)",
       false,
       {kMissingInputDevices},
       {"Wayland session: The keyboards in /dev/input"},
       {"double tap of Alt", "  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No triggers are passed, so the wording depends only on the missing entries and on XWayland.
    const auto notice = desktop_session_notice({SessionKind::Wayland, c.missing, {}, c.through_xwayland});
    // The checks below dereference the notice, so an absent one has to end the test here.
    ASSERT_TRUE(notice.has_value());
    for (const char* part : c.says) EXPECT_NE(notice->find(part), std::string::npos) << *notice;
    // Plain substring search also finds faults in the joining of sentences: the last case forbids
    // two spaces in a row, which a left-out part could leave behind.
    for (const char* part : c.never_says) EXPECT_EQ(notice->find(part), std::string::npos) << *notice;
  }
}

// An answer of yes removes kMissingNativeTyping and an answer of no puts it in, whatever the list
// held before, so the answer may change more than once during a run.
TEST(DesktopSessionTest, TheDesktopsAnswerOnTypingChangesWhatIsMissing) {
  // Constant and used for both answers: with_native_typing returns a changed copy, so the second
  // call does not see the first one's result.
  const DesktopSession asked{SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true};
  EXPECT_EQ(with_native_typing(asked, true).missing, std::vector<std::string>{kMissingGlobalTrigger});
  EXPECT_EQ(with_native_typing(asked, false).missing,
            (std::vector<std::string>{kMissingGlobalTrigger, kMissingNativeTyping}));
  // Refused where it was not missing before: missing now, and once.
  const DesktopSession given{SessionKind::Wayland, {kMissingGlobalTrigger}, {}, true};
  // The refusal is applied twice on purpose; a plain append would list the entry two times.
  EXPECT_EQ(with_native_typing(with_native_typing(given, false), false).missing,
            (std::vector<std::string>{kMissingGlobalTrigger, kMissingNativeTyping}));
}

// The reach has three levels: every application on X11, only X11 applications through XWayland,
// and none for a native Wayland client. The notice, the tooltip and the settings page must agree
// on it, so a change in wording has to be made for them together.
TEST(DesktopSessionTest, WhatTheOwnTapSeesFollowsHowTheProgramRuns) {
  struct Case {
    const char* name;
    DesktopSession session;
    const char* reach;
  };
  const Case cases[] = {
      {"an X11 session", {}, "works in every application"},
      {"a Wayland session through XWayland",
       {SessionKind::Wayland, {kMissingGlobalTrigger}, {}, true},
       "works only in X11 applications"},
      {"a native Wayland client", {SessionKind::Wayland, {kMissingGlobalTrigger}, {}, false}, "is not seen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the beginning is fixed; the rest of the sentence may change without breaking the test.
    EXPECT_TRUE(own_tap_reach(c.session).starts_with(c.reach)) << own_tap_reach(c.session);
    // The tray says the same while the double tap is missing.
    if (c.session.kind == SessionKind::Wayland) {
      // Checked for Wayland only, because the tooltip of an X11 session with nothing missing says
      // nothing about the double tap.
      EXPECT_NE(tray_tooltip(c.session).find(c.reach), std::string::npos) << tray_tooltip(c.session);
    }
    EXPECT_EQ(desktop_session_json(c.session)["through_xwayland"], c.session.through_xwayland);
  }
}

// One report from the desktop has to reach three places: the stored triggers, the tray's tooltip
// and the pages' event. The second half then checks what a press of such a shortcut does.
TEST_F(InstanceMessageTest, TheDesktopsBindingsTellThePagesAndTheTrayAndFireTheTriggers) {
  env.desktop.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}});
  // The tooltip can change only on a tray that exists; "before" is a text that the update must
  // replace.
  ASSERT_TRUE(env.shell.create_tray(TrayOptions{.tooltip = "before", .menu = {MenuItem{"quit", "Quit"}}}));
  // The popup comes first and an unknown id last, which shows that bindings are matched by id and
  // not by position, and that foreign ids are ignored.
  on_desktop_triggers_bound(env.app, {{kPopupTriggerId, "Ctrl+;"}, {kInlineTriggerId, "Super+I"}, {"other", "X"}});
  EXPECT_EQ(env.app.keyboard.desktop_triggers(), (DesktopTriggers{"Super+I", "Ctrl+;"}));
  EXPECT_EQ(env.shell.tray()->tooltip, "Velto: Super+I transforms the line you are typing");
  // One event for the whole report, not one for each binding; the payload is read at index 0
  // below.
  ASSERT_EQ(env.log.count(event::desktop_session_changed), 1);
  // The pages get the new triggers in the event itself, so they need not ask for the session
  // again.
  EXPECT_EQ(env.log.payloads(event::desktop_session_changed)[0]["triggers"],
            (Json{{"inline", "Super+I"}, {"popup", "Ctrl+;"}}));

  struct Case {
    const char* name;
    const char* id;
    bool suspended;     // one of the program's windows is up
    const char* fired;  // the event, or null
  };
  const Case cases[] = {
      {"inline", kInlineTriggerId, false, event::trigger_inline_mode},
      {"popup", kPopupTriggerId, false, event::trigger_popup_mode},
      {"an id the program never asked for", "other", false, nullptr},
      {"a program window is up", kInlineTriggerId, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the session event from the first half and the triggers of earlier cases, since the
    // whole log is compared below.
    env.log.clear();
    // A desktop shortcut obeys the same flag as an instance request: while a window of the program
    // suspends the listener, pressing it does nothing.
    env.app.key_listener.LISTENER_ACTIVE.store(!c.suspended);
    on_desktop_trigger_activated(env.app, c.id);
    // Comparing the full list of names also proves that a press emits nothing besides its trigger.
    EXPECT_EQ(env.log.names(), c.fired ? std::vector<std::string>{c.fired} : std::vector<std::string>{});
  }
}

// The answer can arrive long after the start and can be taken back, so it must update the current
// session, the pages and the tray each time.
TEST_F(InstanceMessageTest, TheDesktopsAnswerOnTypingTellsThePagesAndTheTray) {
  env.desktop.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}, {}, true});
  ASSERT_TRUE(env.shell.create_tray(TrayOptions{.tooltip = "before", .menu = {MenuItem{"quit", "Quit"}}}));
  struct Case {
    const char* name;
    bool allowed;
    std::vector<std::string> missing;
  };
  // The order matters: both cases run on one environment, and the second must bring back the entry
  // that the first removed.
  const Case cases[] = {
      {"allowed in the dialog", true, {kMissingGlobalTrigger}},
      {"declined (or the session closed later)", false, {kMissingGlobalTrigger, kMissingNativeTyping}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.log.clear();
    on_native_typing_answered(env.app, c.allowed, "you declined the desktop's remote control dialog");
    // Read through the program's current session, which shows that the answer was kept and not
    // merely sent out.
    EXPECT_EQ(current_desktop_session(env.app).missing, c.missing);
    // Exactly one event in each round, the refusal included.
    ASSERT_EQ(env.log.count(event::desktop_session_changed), 1);
    EXPECT_EQ(env.log.payloads(event::desktop_session_changed)[0]["missing"], Json(c.missing));
    // The global trigger is missing in both rounds, so the tooltip goes on telling where the
    // double tap works; the answer on typing must not wipe that out.
    EXPECT_NE(env.shell.tray()->tooltip.find("X11 applications"), std::string::npos) << env.shell.tray()->tooltip;
  }
}

}  // namespace
}  // namespace velto
