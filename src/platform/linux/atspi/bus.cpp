/*
 * Makes blocking D-Bus calls on a private connection to the accessibility bus and turns their
 * failures into AxError codes. The session bus is used only to learn the address; after that,
 * requests go through Bus::call, on which property and process_id build. Before sending, call
 * checks two pieces of state: the per-connection record of applications that recently timed out,
 * and the thread's deadline, which a Deadline object sets for its scope. Either can refuse a
 * request without any traffic.
 */
#include "platform/linux/atspi/bus.hpp"

#include <algorithm>
#include <cstring>

#include "base/accessible_text.hpp"

namespace velto::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// The deadline of the job this thread runs; none outside a job.
thread_local Clock::time_point t_deadline = Clock::time_point::max();

}  // namespace

Object desktop_object() { return {"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}; }

// Saves the deadline it replaces, so nested scopes must end in reverse order on the same thread.
// An inner scope may also set a later deadline than the outer one, since nothing takes the
// minimum.
Deadline::Deadline(Clock::time_point at) : previous_(t_deadline) { t_deadline = at; }
Deadline::~Deadline() { t_deadline = previous_; }

int code_for(const GError* error) {
  if (!error) return AxError::kCannotComplete;
  // GIO reports its own expired wait as G_IO_ERROR_TIMED_OUT; the other three arrive as D-Bus
  // error replies.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT))
    return AxError::kNoAnswerInTime;
  // The text search catches error names GIO has no code for, since it puts the remote error's name
  // into the message.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      std::strstr(error->message, "UnknownObject"))
    return AxError::kInvalidElement;
  return AxError::kCannotComplete;
}

std::expected<Bus, std::string> Bus::connect(std::chrono::milliseconds call_timeout) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    std::string why = std::string("no session bus: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(why);
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                static_cast<int>(call_timeout.count()), nullptr, &error);
  g_object_unref(session);
  if (!reply) {
    std::string why = std::string("the accessibility bus has no address: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return std::unexpected(why);
  }
  const gchar* address = nullptr;
  // "&s" borrows the string from the reply, so the reply is released only after the connection
  // attempt has used the address.
  g_variant_get(reply, "(&s)", &address);
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_variant_unref(reply);
  if (!connection) {
    std::string why = std::string("cannot connect to the accessibility bus: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return std::unexpected(why);
  }
  // With exit-on-close set, GIO would end the process when the bus goes away; here closed()
  // reports it instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return Bus(connection, call_timeout);
}

Bus::Bus(Bus&& other) noexcept
    : connection_(other.connection_), call_timeout_(other.call_timeout_), quiet_until_(std::move(other.quiet_until_)) {
  other.connection_ = nullptr;
}

Bus& Bus::operator=(Bus&& other) noexcept {
  // The old connection passes to `other`, whose destructor closes it.
  std::swap(connection_, other.connection_);
  call_timeout_ = other.call_timeout_;
  quiet_until_.swap(other.quiet_until_);
  return *this;
}

Bus::~Bus() {
  if (!connection_) return;
  // Closed at once: the registry forgets this connection's listeners.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool Bus::closed() const { return !connection_ || g_dbus_connection_is_closed(connection_); }

std::expected<Reply, int> Bus::call(const std::string& bus, const std::string& path, const char* interface,
                                    const char* method, GVariant* parameters) {
  const auto now = Clock::now();
  const auto not_asked = [&] {
    // Sinking the floating reference and dropping it frees parameters that GIO never got to
    // consume.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(AxError::kNoAnswerInTime);
  };
  if (auto quiet = quiet_until_.find(bus); quiet != quiet_until_.end()) {
    if (now < quiet->second) return not_asked();
    quiet_until_.erase(quiet);
  }
  auto timeout = call_timeout_;
  if (t_deadline != Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t_deadline - now);
    // Milliseconds are truncated, so 0.9 ms left counts as none.
    if (left.count() <= 0) return not_asked();  // the caller stopped waiting: nothing more is sent for it
    // With a 400 ms call timeout and 150 ms left, the call waits 150 ms; if that expires, the
    // application is not marked quiet, being under 250 ms.
    timeout = std::min(timeout, left);
  }
  GError* error = nullptr;
  // No reply type is demanded, so callers must check it before unpacking. Without auto-start, a
  // call to an application that has exited does not launch it.
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, bus.c_str(), path.c_str(), interface, method, parameters, nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(timeout.count()), nullptr, &error);
  if (!reply) {
    const int code = code_for(error);
    g_clear_error(&error);
    // Only a wait of some length tells of the application (a job left with
    // little time may have waited a moment only).
    if (code == AxError::kNoAnswerInTime && timeout >= std::chrono::milliseconds(250))
      quiet_until_[bus] = Clock::now() + kQuietAfterNoAnswer;
    return std::unexpected(code);
  }
  return Reply(reply);
}

std::expected<Reply, int> Bus::property(const Object& object, const char* interface, const char* name) {
  auto reply = call(object, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name));
  if (!reply) return reply;
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(v)"))) return std::unexpected(AxError::kCannotComplete);
  GVariant* value = nullptr;
  // "v" yields a new reference, which the returned Reply owns after the outer reply is released.
  g_variant_get(reply->get(), "(v)", &value);
  return Reply(value);
}

std::expected<std::int64_t, int> Bus::process_id(const std::string& bus) {
  // The bus daemon answers this, not the application, so a quiet period for `bus` does not block
  // it.
  auto reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()));
  if (!reply) return std::unexpected(reply.error());
  if (!g_variant_is_of_type(reply->get(), G_VARIANT_TYPE("(u)"))) return std::unexpected(AxError::kCannotComplete);
  guint32 pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  return static_cast<std::int64_t>(pid);
}

}  // namespace velto::atspi
