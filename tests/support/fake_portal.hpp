#pragma once
// A desktop portal for the tests of the program's portal clients, as a desktop
// runs one: on a connection of its own to a private bus (GTestDBus starts its
// own dbus-daemon, which starts no service by itself), owning
// org.freedesktop.portal.Desktop with one interface at the portal's path. It
// records every call; a test's portal answers each Request with its Response
// signal before the call's reply, as a quick portal may (a client that
// listened only after the reply misses it).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velto::testing {

// Runs the default main context until `done` holds (at most 5 s).
template <typename Condition>
bool spin_until(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A test suite whose cases talk over a private bus (GTestDBus), up for the
// whole suite.
class PrivateBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_clear_object(&bus_);
  }
  static std::string address() { return g_test_dbus_get_bus_address(bus_); }

 private:
  static inline GTestDBus* bus_ = nullptr;
};

class FakePortalService {
 public:
  static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
  struct Call {
    std::string method;
    GVariant* arguments;
  };

  // Connects to the bus at `address`; serve() then offers an interface there.
  explicit FakePortalService(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
    EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
  }
  virtual ~FakePortalService() {
    for (Call& call : calls) g_variant_unref(call.arguments);
    if (object_) g_dbus_connection_unregister_object(bus_, object_);
    if (node_) g_dbus_node_info_unref(node_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  FakePortalService(const FakePortalService&) = delete;
  FakePortalService& operator=(const FakePortalService&) = delete;

  // Offers interface `index` of the introspection `xml` at the portal's path
  // and takes the portal's bus name.
  void serve(const char* xml, int index = 0) {
    if (bus_ == nullptr) return;
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, kPath, node_->interfaces[index], &vtable, this, nullptr, nullptr);
    GError* error = nullptr;
    GVariant* owned =
        g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    EXPECT_NE(owned, nullptr) << (error ? error->message : "");
    if (owned) g_variant_unref(owned);
    g_clear_error(&error);
  }

  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const Call& call : calls) out.push_back(call.method);
    return out;
  }
  // The first call of `method`, or null.
  const Call* find(const std::string& method) const {
    for (const Call& call : calls)
      if (call.method == method) return &call;
    return nullptr;
  }

  std::vector<Call> calls;

 protected:
  // One call, recorded already: the test's portal answers it.
  virtual void on_method(const char* sender, std::string_view method, GVariant* parameters,
                         GDBusMethodInvocation* invocation) = 0;
  virtual GVariant* property(std::string_view name) = 0;

  // The portal's rule, written out here on its own: SENDER is the caller's
  // unique name without ':' and with '_' for '.'.
  static std::string path_for(const char* kind, const char* sender, const std::string& token) {
    std::string name(sender + 1);
    for (char& c : name)
      if (c == '.') c = '_';
    return std::string(kPath) + "/" + kind + "/" + name + "/" + token;
  }
  // A string of the call's options (its last argument); "missing" when absent.
  static std::string string_option(GVariant* parameters, const char* name) {
    GVariant* options = g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
    const char* value = "missing";
    g_variant_lookup(options, name, "&s", &value);
    std::string text = value;
    g_variant_unref(options);
    return text;
  }
  // Answers a Request call: the Request's Response with `code` and `results`
  // (unless it stays unanswered, a dialog left open), then the call's reply
  // naming the Request.
  void respond(const char* sender, GVariant* parameters, GDBusMethodInvocation* invocation, guint32 code,
               GVariantBuilder* results, bool answered = true) {
    const std::string request = path_for("request", sender, string_option(parameters, "handle_token"));
    if (answered) {
      g_dbus_connection_emit_signal(bus_, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", code, results), nullptr);
    } else {
      g_variant_builder_clear(results);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
  }

  GDBusConnection* bus_ = nullptr;

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortalService*>(data);
    self->calls.push_back({method, g_variant_ref(parameters)});
    self->on_method(sender, method, parameters, invocation);
  }
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**,
                                   gpointer data) {
    return static_cast<FakePortalService*>(data)->property(name);
  }

  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
};

}  // namespace velto::testing
