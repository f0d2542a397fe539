/*
 * Carries a portal conversation over D-Bus, one request at a time. connect() obtains a bus
 * connection and, given an app id, registers it before handing the connection on. From then on
 * call() subscribes to the Response signal of the request it is about to make, sends the method,
 * and has the signal's code and results passed to the given step. The method's reply and the
 * Response are separate messages, and a generation count shows whether a reply still matters.
 * Destruction cancels pending calls, so the reply handlers test for cancellation before they touch
 * the conversation.
 */
#include "platform/linux/portal/request.hpp"

#include <algorithm>
#include <memory>

#include "base/concat.hpp"

namespace velto::linux_shell {
namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kRegistryInterface[] = "org.freedesktop.host.portal.Registry";

// One PortalConversation::connect under way.
struct Connecting {
  bool session_bus;
  std::string app_id;
  // Borrowed from the conversation, which cancels it before releasing it.
  GCancellable* cancellable;
  std::function<void(GDBusConnection*)> connected;
  std::function<void(const std::string&)> failed;
  // Holds the connection's reference while Register is under way; connected() then takes it over.
  GDBusConnection* bus = nullptr;
};

// An error reply does not stop the conversation: it goes on unregistered. After a cancellation the
// conversation is gone, so connected must not run, and the reference it would have taken is
// released here.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Connecting> connecting(static_cast<Connecting*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  const bool gone = portal_call_cancelled(error);
  g_clear_error(&error);
  if (gone) {
    g_object_unref(connecting->bus);
    return;
  }
  connecting->connected(connecting->bus);
}

// Completes both ways of connecting, so it picks the finish function that matches the call
// connect() made. The unique_ptr frees the record on every early return.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Connecting> connecting(static_cast<Connecting*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = connecting->session_bus ? g_bus_get_finish(result, &error)
                                                 : g_dbus_connection_new_for_address_finish(result, &error);
  if (portal_call_cancelled(error)) {
    g_error_free(error);
    return;
  }
  if (bus == nullptr) {
    connecting->failed(concat("no session bus (", error ? error->message : "unknown error", ")"));
    g_clear_error(&error);
    return;
  }
  if (connecting->app_id.empty()) return connecting->connected(bus);
  // Must come before any other portal call of this connection.
  connecting->bus = bus;
  // Ownership passes to on_registered, which wraps the pointer again.
  Connecting* pending = connecting.release();
  g_dbus_connection_call(bus, kPortalBus, kPortalPath, kRegistryInterface, "Register",
                         g_variant_new("(sa{sv})", pending->app_id.c_str(), nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         -1, pending->cancellable, on_registered, pending);
}

}  // namespace

bool portal_call_cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// The random number makes it unlikely that two requests share an object path. Letters, digits and
// underscore are all valid in a path element.
std::string new_portal_token() { return concat("velto_", g_random_int()); }

// Predicts the path the portal gives an object. Unique name ":1.42", kind "request" and token
// "velto_7" give kPortalPath followed by "/request/1_42/velto_7": the colon is dropped and dots
// become underscores.
std::string portal_object_path(std::string_view kind, std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  std::ranges::replace(sender, '.', '_');
  return concat(kPortalPath, "/", kind, "/", sender, "/", token);
}

// Tells an absent service from one that answers with some other error. A null error matches
// neither code and is worded as "no answer".
std::string portal_unreachable_reason(const GError* error, const char* interface) {
  const bool no_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
  if (no_portal) return concat("the desktop runs no portal service (", kPortalBus, ")");
  return concat("the desktop portal offers no ", interface, " (", error ? error->message : "no answer", ")");
}

// Takes the handle as a string or as an object path. A missing value, another type or an invalid
// path gives an empty string, because later calls pack the handle as an object path and need a
// valid one.
std::string portal_session_handle(GVariant* results) {
  GVariant* value = g_variant_lookup_value(results, "session_handle", nullptr);
  if (value == nullptr) return {};
  std::string handle;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    handle = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return g_variant_is_object_path(handle.c_str()) ? handle : std::string();
}

void PortalConversation::connect(const std::string& bus_address, const std::string& app_id,
                                 std::function<void(GDBusConnection* bus)> connected) {
  GCancellable* cancellable = cancellable_;
  // The connection is the conversation's before the owner hears of it.
  auto* connecting = new Connecting{bus_address.empty(), app_id, cancellable,
                                    [this, connected = std::move(connected)](GDBusConnection* bus) {
                                      bus_ = bus;
                                      connected(bus);
                                    },
                                    failed_};
  if (bus_address.empty()) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_bus, connecting);
  } else {
    // These flags make GDBus introduce itself to the bus and receive a unique name, from which
    // call() builds the request path.
    g_dbus_connection_new_for_address(bus_address.c_str(),
                                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable, on_bus, connecting);
  }
}

// What a call's reply needs to find its Request: whether it is still the one under way.
struct PortalConversation::Call {
  PortalConversation* conversation;
  // If the call goes out as 5, its Response raises the conversation's count to 6, and a reply that
  // still carries 5 is ignored.
  guint generation;
};

PortalConversation::PortalConversation(const char* interface, Failure failed)
    : interface_(interface), failed_(std::move(failed)) {}

// Cancels first, so that replies still to come are reported as cancelled and leave this object
// alone. The bus is released after stop(), which needs it to unsubscribe.
PortalConversation::~PortalConversation() {
  g_cancellable_cancel(cancellable_);
  stop();
  if (bus_) g_object_unref(bus_);
  g_object_unref(cancellable_);
}

// Two tokens are sent: session_handle_token for the session, and the handle_token that call() adds
// for the request.
void PortalConversation::create_session(Answer next) {
  call(
      "CreateSession",
      [](GVariantBuilder* options) {
        g_variant_builder_add(options, "{sv}", "session_handle_token",
                              g_variant_new_string(new_portal_token().c_str()));
        return g_variant_new("(a{sv})", options);
      },
      std::move(next));
}

// Sent without the cancellable, so the destructor's cancellation does not reach it, and without a
// callback, so nobody waits for the outcome.
void PortalConversation::close_session(const std::string& handle) {
  if (bus_ && !handle.empty())
    g_dbus_connection_call(bus_, kPortalBus, handle.c_str(), kPortalSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Drops the waiting step and its subscription. A method call under way is not cancelled; only the
// destructor does that.
void PortalConversation::stop() {
  if (signal_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, signal_);
  signal_ = 0;
  next_ = nullptr;
}

// Needs a connected bus, and the previous request answered: there is one next_, one path and one
// subscription, which a new call replaces.
void PortalConversation::call(const char* method, const Arguments& arguments, Answer next) {
  const std::string token = new_portal_token();
  method_ = method;
  next_ = std::move(next);
  // Subscribes before sending, so a Response that arrives ahead of the method's reply is not
  // missed.
  listen_for_response(portal_object_path("request", g_dbus_connection_get_unique_name(bus_), token));
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // arguments() packs the options and so finishes the builder. on_call_made frees the Call.
  g_dbus_connection_call(bus_, kPortalBus, kPortalPath, interface_, method, arguments(&options), G_VARIANT_TYPE("(o)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable_, on_call_made, new Call{this, ++generation_});
}

void PortalConversation::listen_for_response(const std::string& path) {
  if (signal_) g_dbus_connection_signal_unsubscribe(bus_, signal_);
  path_ = path;
  signal_ = g_dbus_connection_signal_subscribe(bus_, kPortalBus, kRequestInterface, "Response", path.c_str(), nullptr,
                                               G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
}

void PortalConversation::on_call_made(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (portal_call_cancelled(error)) {  // the conversation is gone
    g_error_free(error);
    return;
  }
  PortalConversation* self = call->conversation;
  // Without this test, a late reply could move the subscription back to the old request while the
  // next one waits for its Response.
  if (call->generation != self->generation_) {  // answered already
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    return;
  }
  if (reply == nullptr) {
    const std::string reason = concat(self->method_, " failed (", error ? error->message : "no answer", ")");
    g_clear_error(&error);
    self->failed_(reason);
    return;
  }
  const char* handle = nullptr;
  g_variant_get(reply, "(&o)", &handle);
  // The portal may name the request otherwise than predicted; its own handle then replaces the
  // guess.
  if (handle != self->path_) self->listen_for_response(handle);
  g_variant_unref(reply);
}

void PortalConversation::on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                                     GVariant* parameters, gpointer data) {
  auto* self = static_cast<PortalConversation*>(data);
  // A signal of another shape is ignored, and the wait goes on.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  guint32 code = 0;
  GVariant* results = nullptr;
  g_variant_get(parameters, "(u@a{sv})", &code, &results);
  // Unsubscribed before the step runs, because the step may make a call that stores a new
  // subscription in signal_.
  g_dbus_connection_signal_unsubscribe(self->bus_, self->signal_);
  self->signal_ = 0;
  ++self->generation_;
  // The step may make the next call, which sets a new next_.
  const Answer next = std::move(self->next_);
  self->next_ = nullptr;
  // The step runs from a local copy, so stop() can clear next_ meanwhile. results are released
  // right after it, so the step must copy whatever it keeps.
  if (next) next(code, results);
  g_variant_unref(results);
}

}  // namespace velto::linux_shell
