// The desktop portal's remote desktop as the program asks it for the
// keyboard, against a fake portal on a private bus (GTestDBus starts its own
// dbus-daemon, which starts no service by itself): what is asked and how,
// the restore token kept and handed back where the portal can keep the
// consent, the key events sent, and what a missing portal, a declined or
// unanswered dialog and a session the desktop closes leave.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/fake_portal.hpp"
#include "platform/linux/portal/remote_desktop.hpp"

namespace velto::linux_shell {
namespace {

using testing::spin_until;

constexpr char kPortalXml[] = R"(<node>
  <interface name='org.freedesktop.portal.RemoteDesktop'>
    <method name='CreateSession'>
      <arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='SelectDevices'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/>
    </method>
    <method name='Start'>
      <arg type='o' direction='in'/><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>
      <arg type='o' direction='out'/>
    </method>
    <method name='NotifyKeyboardKeycode'>
      <arg type='o' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>
      <arg type='u' direction='in'/>
    </method>
    <property name='version' type='u' access='read'/>
    <property name='AvailableDeviceTypes' type='u' access='read'/>
  </interface>
</node>)";

// The portal's remote desktop (tests/support/fake_portal.hpp): answers each
// Request with the configured code and results, records the key events, and
// closes the session when told.
class FakeRemoteDesktop : public testing::FakePortalService {
 public:
  FakeRemoteDesktop(const std::string& address, bool present) : FakePortalService(address) {
    if (present) serve(kPortalXml);
  }

  // An option of the last call of `method`, as GVariant text; empty when absent.
  std::string option(const std::string& method, const char* name) const {
    const Call* call = nullptr;
    for (const Call& c : calls)
      if (c.method == method) call = &c;
    if (!call) return {};
    GVariant* options = g_variant_get_child_value(call->arguments, g_variant_n_children(call->arguments) - 1);
    GVariant* value = g_variant_lookup_value(options, name, nullptr);
    std::string text;
    if (value) {
      gchar* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
      g_variant_unref(value);
    }
    g_variant_unref(options);
    return text;
  }
  // The desktop ends the session (the user stopped it from the top bar).
  void close_session() {
    g_dbus_connection_emit_signal(bus_, nullptr, session.c_str(), "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(a{sv})", nullptr), nullptr);
  }

  guint32 version = 2;
  guint32 device_types = 7;  // keyboard, pointer, touch
  guint32 start_answer = 0;
  bool answer_start = true;  // false: the dialog stays without an answer
  guint32 devices_allowed = 1;
  std::string restore_token = "token-from-the-desktop";  // sent with Start's results (version 2)
  std::vector<std::string> keys;                         // "+42", "-42"
  std::string session;

 private:
  void on_method(const char* sender, std::string_view method, GVariant* parameters,
                 GDBusMethodInvocation* invocation) override {
    if (method == "NotifyKeyboardKeycode") {
      const char* on = nullptr;
      gint32 code = 0;
      guint32 state = 0;
      g_variant_get(parameters, "(&o@a{sv}iu)", &on, nullptr, &code, &state);
      if (on != session) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied", "no session");
        return;
      }
      keys.push_back((state ? "+" : "-") + std::to_string(code));
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    guint32 code = 0;
    bool answer = true;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    if (method == "CreateSession") {
      session = path_for("session", sender, string_option(parameters, "session_handle_token"));
      g_variant_builder_add(&results, "{sv}", "session_handle", g_variant_new_string(session.c_str()));
    } else if (method == "Start") {
      code = start_answer;
      answer = answer_start;
      if (code == 0) {
        g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(devices_allowed));
        if (version >= 2)
          g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(restore_token.c_str()));
      }
    }
    respond(sender, parameters, invocation, code, &results, answer);
  }

  GVariant* property(std::string_view name) override {
    if (name == "version") return g_variant_new_uint32(version);
    if (name == "AvailableDeviceTypes") return g_variant_new_uint32(device_types);
    return nullptr;
  }
};

class PortalRemoteDesktopTest : public testing::PrivateBusTest {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Starts the client and runs the conversation until it ends either way.
  std::unique_ptr<PortalRemoteDesktop> start(std::chrono::milliseconds answer_bound = std::chrono::seconds(5)) {
    ready = false;
    reasons.clear();
    auto portal = PortalRemoteDesktop::start(
        {.ready = [this] { ready = true; }, .unavailable = [this](const std::string& why) { reasons.push_back(why); }},
        {.bus_address = address(), .token_file = token_file, .answer_bound = answer_bound});
    EXPECT_TRUE(spin_until([&] { return ready || !reasons.empty(); }));
    return portal;
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }

  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / ("velto-remote-desktop-" + std::to_string(getpid()));
  const std::filesystem::path token_file = folder / "data" / "remote-desktop-token";
  bool ready = false;
  std::vector<std::string> reasons;
};

TEST_F(PortalRemoteDesktopTest, AsksForTheKeyboardKeepsTheConsentAndHandsItBack) {
  FakeRemoteDesktop fake(address(), true);
  {
    auto portal = start();
    ASSERT_TRUE(ready) << (reasons.empty() ? "" : reasons[0]);
    EXPECT_TRUE(portal->ready());
    // The keyboard alone, kept until revoked; nothing to restore yet.
    EXPECT_EQ(fake.option("SelectDevices", "types"), "1");
    EXPECT_EQ(fake.option("SelectDevices", "persist_mode"), "2");
    EXPECT_EQ(fake.option("SelectDevices", "restore_token"), "");
    // The desktop's token is kept, readable by the user alone.
    EXPECT_EQ(read(token_file), "token-from-the-desktop");
    struct stat info {};
    ASSERT_EQ(::stat(token_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  // The next start hands it back, and keeps the one the desktop gives then.
  fake.restore_token = "the-next-token";
  auto again = start();
  ASSERT_TRUE(ready);
  EXPECT_EQ(fake.option("SelectDevices", "restore_token"), "'token-from-the-desktop'");
  EXPECT_EQ(read(token_file), "the-next-token");
}

TEST_F(PortalRemoteDesktopTest, AnOlderPortalIsAskedWithoutKeepingAndKeysGoByCode) {
  FakeRemoteDesktop fake(address(), true);
  fake.version = 1;
  auto portal = start();
  ASSERT_TRUE(ready);
  EXPECT_EQ(fake.option("SelectDevices", "persist_mode"), "");
  EXPECT_FALSE(std::filesystem::exists(token_file));
  // From another thread, as the flows send them: the first key after a
  // Shift that the new session's keyboard may lose.
  std::thread keys([&] {
    EXPECT_TRUE(portal->key(47, true));
    EXPECT_TRUE(portal->key(47, false));
  });
  ASSERT_TRUE(spin_until([&] { return fake.keys.size() == 4; }));
  keys.join();
  EXPECT_EQ(fake.keys, (std::vector<std::string>{"+42", "-42", "+47", "-47"}));
}

TEST_F(PortalRemoteDesktopTest, SaysWhyWhenItCannotType) {
  struct Case {
    const char* name;
    bool present;
    guint32 device_types;
    guint32 start_answer;
    guint32 devices_allowed;
    bool answered;
    const char* reason_has;
  };
  const Case cases[] = {
      {"no portal", false, 7, 0, 1, true, "runs no portal service"},
      {"no keyboard offered", true, 2, 0, 1, true, "offers no keyboard"},
      {"the dialog declined", true, 7, 1, 1, true, "you declined the desktop's remote control dialog"},
      {"the request ended by the desktop", true, 7, 2, 1, true, "the desktop ended the request"},
      {"allowed without the keyboard", true, 7, 0, 2, true, "keyboard was not allowed"},
      {"no answer (Share without the tick)", true, 7, 0, 1, false, "was not answered within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRemoteDesktop fake(address(), c.present);
    fake.device_types = c.device_types;
    fake.start_answer = c.start_answer;
    fake.devices_allowed = c.devices_allowed;
    fake.answer_start = c.answered;
    auto portal = start(std::chrono::milliseconds(300));
    EXPECT_FALSE(ready);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find(c.reason_has), std::string::npos) << reasons[0];
    EXPECT_FALSE(portal->ready());
    EXPECT_EQ(portal->status_text(), reasons[0]);
    auto refused = portal->key(30, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), reasons[0]);
    EXPECT_TRUE(fake.keys.empty());
    EXPECT_FALSE(std::filesystem::exists(token_file));
  }
}

TEST_F(PortalRemoteDesktopTest, ASessionTheDesktopClosesTypesNoMore) {
  FakeRemoteDesktop fake(address(), true);
  auto portal = start();
  ASSERT_TRUE(ready);
  fake.close_session();
  ASSERT_TRUE(spin_until([&] { return !reasons.empty(); }));
  EXPECT_NE(reasons[0].find("closed the remote control session"), std::string::npos) << reasons[0];
  EXPECT_FALSE(portal->ready());
  EXPECT_FALSE(portal->key(30, true));
  EXPECT_TRUE(fake.keys.empty());
}

}  // namespace
}  // namespace velto::linux_shell
