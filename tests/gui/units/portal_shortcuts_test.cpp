// The desktop's global shortcuts through its portal: the pieces of the
// conversation (object paths, results), then the whole conversation against
// a fake portal on a private bus (GTestDBus starts its own dbus-daemon, which
// starts no service by itself): what is asked and how, what the user sees
// when the desktop binds the triggers, what a press does, and what a missing
// portal or a cancelled dialog leaves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "../../support/fake_portal.hpp"
#include "app/desktop_triggers.hpp"
#include "app/tray_menu.hpp"
#include "platform/fake/fake_environment.hpp"
#include "platform/linux/portal/shortcuts.hpp"
#include "velto/names.hpp"

namespace velto::linux_shell {
namespace {

// Runs the shortcuts client against a portal that lives in the test process. FakePortal answers
// from its public fields and records the calls, so a test sets those fields first, then starts the
// client, waits until an effect shows, and inspects the calls last. The fixture's fake application
// begins without a global trigger; a successful binding therefore shows in its session JSON, tray
// tooltip and event log. For a failed one, StderrFile catches the explanation printed on standard
// error.
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";

// The portal builds an object path from the caller's bus name and the token passed in the call, so
// a client that computes the same path can listen for the answer before it asks. For ":1.42" and
// "velto_7" the colon is dropped and the dot replaced, giving 1_42/velto_7.
TEST(PortalPieces, PredictsTheObjectPathsFromTheBusNameAndToken) {
  struct Case {
    const char* name;
    const char* kind;
    const char* unique_name;
    const char* token;
    const char* path;
  };
  const Case cases[] = {
      {"request", "request", ":1.42", "velto_7", "/org/freedesktop/portal/desktop/request/1_42/velto_7"},
      {"session", "session", ":1.42", "velto_8", "/org/freedesktop/portal/desktop/session/1_42/velto_8"},
      {"every dot becomes an underscore", "request", ":1.2.3", "t", "/org/freedesktop/portal/desktop/request/1_2_3/t"},
      {"a name without the colon", "request", "1.5", "t", "/org/freedesktop/portal/desktop/request/1_5/t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(portal_object_path(c.kind, c.unique_name, c.token), c.path);
  }
}

TEST(PortalPieces, ReadsTheShortcutsOfAResult) {
  struct Case {
    const char* name;
    const char* variant;  // GVariant text; null: no value
    std::vector<PortalBinding> bindings;
  };
  // The value comes from another process, so its shape is not relied on. Missing or wrongly typed
  // keys leave a binding with empty keys, an entry with an empty id is dropped, and a value of
  // another type, or none, gives an empty list.
  const Case cases[] = {
      {"two bound",
       "[('inline', {'description': <'Transform'>, 'trigger_description': <'Ctrl+Alt+Space'>}),"
       " ('popup', {'trigger_description': <'Ctrl+;'>})]",
       {{"inline", "Ctrl+Alt+Space"}, {"popup", "Ctrl+;"}}},
      {"no keys assigned", "[('inline', {'description': <'Transform'>})]", {{"inline", ""}}},
      {"keys of the wrong type are none", "[('inline', {'trigger_description': <7>})]", {{"inline", ""}}},
      {"an entry without an id is skipped", "[('', {'trigger_description': <'Ctrl+A'>})]", {}},
      {"an empty list", "@a(sa{sv}) []", {}},
      {"another type", "('inline', 'Ctrl+A')", {}},
      {"no value", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GVariant* value = nullptr;
    if (c.variant) {
      GError* error = nullptr;
      value = g_variant_parse(nullptr, c.variant, nullptr, nullptr, &error);
      ASSERT_NE(value, nullptr) << (error ? error->message : "");
      g_variant_ref_sink(value);
    }
    EXPECT_EQ(parse_portal_shortcuts(value), c.bindings);
    if (value) g_variant_unref(value);
  }
}

// --- the fake portal -------------------------------------------------------------

using testing::spin_until;

// FakePortal picks an interface from this text by position, 0 for the shortcuts and 1 for the
// settings, so the order of the two matters. The argument types have to agree with the formats
// used to read the calls and with what the client sends.
constexpr char kPortalXml[] = R"(<node>
  <interface name='org.freedesktop.portal.GlobalShortcuts'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='BindShortcuts'>
      <arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/><arg type='s' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='ListShortcuts'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <property name='version' type='u' access='read'/>
  </interface>
  <interface name='org.freedesktop.portal.Settings'/>
</node>)";

// The desktop's global shortcuts (tests/support/fake_portal.hpp): answers
// each Request with the configured response code, and keeps what was bound
// for the next ListShortcuts.
class FakePortal : public testing::FakePortalService {
 public:
  // Absent leaves the bus without the service, WithoutShortcuts runs it with the empty Settings
  // interface, and Present offers the shortcuts.
  enum class Presence { Absent, WithoutShortcuts, Present };

  FakePortal(const std::string& address, Presence presence) : FakePortalService(address) {
    // Without the shortcuts backend the portal still runs, with other interfaces.
    if (presence != Presence::Absent) serve(kPortalXml, presence == Presence::Present ? 0 : 1);
  }

  // A key press of the user's, for `session`.
  void activate(const std::string& session, const std::string& id) {
    // The null destination broadcasts the signal, so a listener has to compare the session handle
    // itself. The timestamp is cast because g_variant_new reads it as a 64-bit variable argument,
    // and the null for a{sv} makes an empty dictionary.
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kShortcuts, "Activated",
                                  g_variant_new("(osta{sv})", session.c_str(), id.c_str(), guint64(1), nullptr),
                                  nullptr);
  }
  // The user changed the keys in the desktop's settings.
  void change_keys(const std::string& session, const std::string& id, const std::string& keys) {
    // Stored before the signal is built: shortcut_list() reads this map, and the signal carries
    // the full list of shortcuts, not just the changed one.
    known[id] = keys;
    g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath, kShortcuts, "ShortcutsChanged",
                                  g_variant_new("(o@a(sa{sv}))", session.c_str(), shortcut_list()), nullptr);
  }

  // Response codes: 0 accepts, 1 means the user cancelled, 2 that the request ended in another
  // way. They are read when the call arrives, so set them before the client starts.
  guint32 create_answer = 0;
  guint32 bind_answer = 0;
  // The keys granted by BindShortcuts, whatever trigger the client prefers. An id that is not
  // listed gets empty keys, since the lookup with [] inserts an empty string.
  std::map<std::string, std::string> keys_to_assign = {{"inline", "Ctrl+Alt+Space"}, {"popup", "Ctrl+;"}};
  std::map<std::string, std::string> known;  // id -> keys, as ListShortcuts answers
  std::string session;                       // the handle of the last session created

 private:
  // Returns a floating value that its callers hand straight to a GVariant builder or constructor,
  // which takes it over, so nobody releases it here. The type given to the builder up front lets
  // an empty map end as a valid empty array.
  GVariant* shortcut_list() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    for (const auto& [id, keys] : known) {
      GVariantBuilder properties;
      // Started anew for each shortcut, because adding the builder to the outer list below ends
      // and consumes it.
      g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&properties, "{sv}", "trigger_description", g_variant_new_string(keys.c_str()));
      g_variant_builder_add(&list, "(sa{sv})", id.c_str(), &properties);
    }
    return g_variant_builder_end(&list);
  }

  // Each method fills the code and the results, and the single respond() at the end sends them. A
  // method that sets no code, such as ListShortcuts, answers with success.
  void on_method(const char* sender, std::string_view method, GVariant* parameters,
                 GDBusMethodInvocation* invocation) override {
    guint32 code = 0;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (method == "CreateSession") {
      // Built from the client's own token, so it matches the path the client predicts. It is kept
      // because later signals must name this session.
      session = path_for("session", sender, string_option(parameters, "session_handle_token"));
      code = create_answer;
      // The handle is sent even when create_answer is a refusal, so the client has to go by the
      // response code and not by the presence of a handle.
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (method == "BindShortcuts") {
      code = bind_answer;
      // A refused binding records nothing in the map of known shortcuts and sends no list.
      if (code == 0) {
        GVariantIter iter;
        GVariant* wanted = g_variant_get_child_value(parameters, 1);
        g_variant_iter_init(&iter, wanted);
        // The id is borrowed from the list being walked, so that list is released only after the
        // loop. The null in the loop skips the properties.
        const char* id = nullptr;
        while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, nullptr)) known[id] = keys_to_assign[id];
        g_variant_unref(wanted);
        g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list());
      }
    } else if (method == "ListShortcuts") {
      g_variant_builder_add(&results, "{sv}", "shortcuts", shortcut_list());
    }
    respond(sender, parameters, invocation, code, &results);
  }

  GVariant* property(std::string_view name) override { return name == "version" ? g_variant_new_uint32(1) : nullptr; }
};

// Standard error into a file the test can read while it waits.
class StderrFile {
 public:
  // Redirects the descriptor and not a C++ stream, so text written through stdio, iostreams or
  // GLib ends up in the file alike. The flush first sends text that is already buffered to the old
  // target.
  StderrFile() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    // Descriptor 2 now refers to the file by itself, so closing the FILE below ends only the extra
    // descriptor.
    dup2(fileno(file), STDERR_FILENO);
    std::fclose(file);
  }
  // Runs on an early return from a failed assertion too, so later tests get their standard error
  // back. The flush has to come before the descriptor is restored, or buffered text would go to
  // the wrong place.
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::remove(path_.c_str());
  }
  // Reads the whole file again through a stream of its own, so it can be polled while the writer
  // goes on without moving the writer's position.
  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }

 private:
  // The name differs per process but not per object: two instances alive at once would write to
  // the same file, and the first to go would remove it.
  std::string path_ = ::testing::TempDir() + "portal-stderr-" + std::to_string(getpid()) + ".log";
  int saved_ = -1;
};

class PortalConversation : public testing::PrivateBusTest {
 protected:
  void SetUp() override {
    // Both features start as missing, so a test can see that a binding clears the trigger and
    // leaves native typing in the list.
    env.desktop.set_session({SessionKind::Wayland, {kMissingGlobalTrigger, kMissingNativeTyping}});
    TrayOptions tray;
    // The tooltip is made before the portal client starts, so keys that show up in it later prove
    // that the client's result reached the tray.
    tray.tooltip = tray_tooltip(env.desktop.session());
    tray.menu = {MenuItem{"quit", "Quit"}};
    ASSERT_TRUE(env.shell.create_tray(std::move(tray)));
  }

  std::unique_ptr<PortalShortcuts> start_portal() {
    // The application id goes to the portal's registry, which this portal
    // (as one older than 1.19) lacks: the conversation goes on without it.
    return start_desktop_triggers_portal(env.app, {.bus_address = address(), .app_id = "com.example.velto_test"});
  }

  Json session_json() { return desktop_session_json(current_desktop_session(env.app)); }

  FakeEnvironment env;
};

TEST_F(PortalConversation, BindsTheTriggersShowsTheKeysAndFiresOnAPress) {
  // Declared before the client and so destroyed after it: the portal is there for the client's
  // whole life.
  FakePortal portal(address(), FakePortal::Presence::Present);
  auto shortcuts = start_portal();
  // Waits for the application's state and not for the BindShortcuts call, which is recorded before
  // the client has handled its answer.
  ASSERT_TRUE(spin_until([&] { return !env.app.keyboard.desktop_triggers().inline_trigger.empty(); }))
      << "calls: " << ::testing::PrintToString(portal.methods());

  // The documented conversation, in order, with the session it created.
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "ListShortcuts", "BindShortcuts"}));
  const char* token = nullptr;
  // The child is a new reference to release, while the tokens looked up in it are borrowed and may
  // not be used after that. One token names the request, the other the session.
  GVariant* create_options = g_variant_get_child_value(portal.find("CreateSession")->arguments, 0);
  EXPECT_TRUE(g_variant_lookup(create_options, "handle_token", "&s", &token));
  EXPECT_TRUE(g_variant_lookup(create_options, "session_handle_token", "&s", &token));
  g_variant_unref(create_options);
  GVariant* bind = portal.find("BindShortcuts")->arguments;
  const char* session = nullptr;
  const char* parent = nullptr;
  // The & formats borrow the strings from the recorded call, so they are not freed. The nulls skip
  // the list and the options.
  g_variant_get(bind, "(&o@a(sa{sv})&s@a{sv})", &session, nullptr, &parent, nullptr);
  EXPECT_EQ(session, portal.session);
  EXPECT_STREQ(parent, "");
  GVariant* wanted = g_variant_get_child_value(bind, 1);
  // Stops the test here on a shorter list, because reading child 0 or 1 below would be out of
  // bounds.
  ASSERT_EQ(g_variant_n_children(wanted), 2u);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  g_variant_get_child(wanted, 0, "(&s@a{sv})", &id, &properties);
  EXPECT_STREQ(id, kInlineTriggerId);
  const char* text = nullptr;
  EXPECT_TRUE(g_variant_lookup(properties, "description", "&s", &text));
  EXPECT_STREQ(text, "Transform the line you are typing");
  // Only the presence of a preferred trigger is checked. The desktop may assign other keys, and
  // this fake ignores the preference.
  EXPECT_TRUE(g_variant_lookup(properties, "preferred_trigger", "&s", &text));
  g_variant_unref(properties);
  g_variant_get_child(wanted, 1, "(&s@a{sv})", &id, nullptr);
  EXPECT_STREQ(id, kPopupTriggerId);
  // Released only now, as the id compared above points into it.
  g_variant_unref(wanted);

  // What the user sees: the trigger is no longer missing, the keys are shown.
  const Json expected = {{"session", "wayland"},
                         {"missing", {kMissingNativeTyping}},
                         {"through_xwayland", false},
                         {"triggers", {{"inline", "Ctrl+Alt+Space"}, {"popup", "Ctrl+;"}}}};
  EXPECT_EQ(session_json(), expected);
  // A vector of one element: both triggers arrive in a single change event, not in one event each.
  EXPECT_EQ(env.log.payloads(event::desktop_session_changed), std::vector<Json>{expected});
  EXPECT_NE(env.shell.tray()->tooltip.find("Ctrl+Alt+Space"), std::string::npos) << env.shell.tray()->tooltip;

  // A press fires the same events as `velto --inline` / `velto --popup`;
  // a press for another session is not the program's.
  portal.activate("/org/freedesktop/portal/desktop/session/1_1/other", kInlineTriggerId);
  portal.activate(portal.session, kInlineTriggerId);
  ASSERT_TRUE(spin_until([&] { return env.log.count(event::trigger_inline_mode) > 0; }));
  portal.activate(portal.session, kPopupTriggerId);
  ASSERT_TRUE(spin_until([&] { return env.log.count(event::trigger_popup_mode) > 0; }));
  // Signals from one sender arrive in order, and the press for the other session was sent first.
  // Once the popup press has been handled, a count of 1 shows that the foreign press was ignored
  // and not merely late.
  EXPECT_EQ(env.log.count(event::trigger_inline_mode), 1);

  // Keys changed in the desktop's settings reach the page and the tooltip.
  portal.change_keys(portal.session, kInlineTriggerId, "Super+I");
  ASSERT_TRUE(spin_until([&] { return env.app.keyboard.desktop_triggers().inline_trigger == "Super+I"; }));
  EXPECT_EQ(env.log.payloads(event::desktop_session_changed).back()["triggers"]["inline"], "Super+I");
  EXPECT_NE(env.shell.tray()->tooltip.find("Super+I"), std::string::npos);
}

TEST_F(PortalConversation, ShortcutsTheDesktopKnowsAreNotBoundAgain) {
  FakePortal portal(address(), FakePortal::Presence::Present);
  // The popup is known but has no keys. Being known is enough to skip BindShortcuts, and a trigger
  // without keys is left out of the session JSON instead of appearing as an empty string.
  portal.known = {{kInlineTriggerId, "Alt+Space"}, {kPopupTriggerId, ""}};
  auto shortcuts = start_portal();
  ASSERT_TRUE(spin_until([&] { return !env.app.keyboard.desktop_triggers().inline_trigger.empty(); }));
  EXPECT_EQ(portal.methods(), (std::vector<std::string>{"CreateSession", "ListShortcuts"}));
  EXPECT_EQ(session_json()["triggers"], (Json{{"inline", "Alt+Space"}}));
}

TEST_F(PortalConversation, WithoutABindingOneLineSaysWhyAndTheSessionStaysAsItWas) {
  struct Case {
    const char* name;
    FakePortal::Presence presence;
    guint32 create_answer;
    guint32 bind_answer;
    const char* reason;
  };
  // The rows stop the conversation at successive points: no service, no interface, a refused
  // session, then a binding that ends with code 1 or 2. Each has its own reason text.
  const Case cases[] = {
      {"no portal", FakePortal::Presence::Absent, 0, 0, "runs no portal service"},
      {"a portal without shortcuts", FakePortal::Presence::WithoutShortcuts, 0, 0,
       "offers no org.freedesktop.portal.GlobalShortcuts"},
      {"the session refused", FakePortal::Presence::Present, 2, 0, "refused a shortcuts session"},
      {"the user cancelled the dialog", FakePortal::Presence::Present, 0, 1, "the user cancelled"},
      {"the desktop ended the dialog", FakePortal::Presence::Present, 0, 2, "the desktop ended the request"},
  };
  const Json before = session_json();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The application is shared by the rows, so the log is emptied to keep an event of one row out
    // of the count of the next.
    env.log.clear();
    FakePortal portal(address(), c.presence);
    portal.create_answer = c.create_answer;
    portal.bind_answer = c.bind_answer;
    // Opened before the client starts so that its message is caught, and closed after the client
    // is gone, since locals are destroyed in reverse order.
    StderrFile log;
    auto shortcuts = start_portal();
    const bool said = spin_until([&] { return log.text().find("[shortcuts]") != std::string::npos; });
    const std::string text = log.text();
    ASSERT_TRUE(said);
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_NE(text.find("velto --inline"), std::string::npos) << text;
    // Counts the tag and not the newlines, so other output on standard error does not disturb the
    // result.
    std::size_t lines = 0;
    for (std::size_t at = text.find("[shortcuts]"); at != std::string::npos; at = text.find("[shortcuts]", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << text;
    // Checked after the message has appeared, when the client has already given up; checked
    // earlier, an unchanged session would prove nothing.
    EXPECT_EQ(session_json(), before);
    EXPECT_EQ(env.log.count(event::desktop_session_changed), 0);
  }
}

}  // namespace
}  // namespace velto::linux_shell
