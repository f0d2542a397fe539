#pragma once
// A D-Bus connection of the program's own to the session's accessibility
// bus, and AT-SPI's calls made on it. It is not libatspi's connection (which
// GTK's accessibility bridge shares to serve the program's own windows, from
// the GTK main thread): this one is made, used and closed on the
// accessibility thread alone, so nothing of the bridge ever runs there.
//
// Every call gives up at the earlier of the connection's per-call timeout and
// the deadline of the job it runs in (Deadline), so a job whose application
// stopped answering ends within its caller's bound. An application that let
// a call time out is not asked again for a moment (kQuietAfterNoAnswer): the
// questions a flow asks one after the other (the line, then where the caret
// is) would otherwise each wait their whole bound.
#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <utility>

namespace velto::atspi {

// An accessible object: its application's name on the bus and its path there.
struct Object {
  std::string bus;
  std::string path;
  bool operator==(const Object&) const = default;
};

// The accessibility registry's desktop: its children are the applications.
Object desktop_object();

// A reply, released when it goes out of scope.
class Reply {
 public:
  explicit Reply(GVariant* value = nullptr) : value_(value) {}
  ~Reply() {
    if (value_) g_variant_unref(value_);
  }
  Reply(Reply&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  GVariant* get() const { return value_; }

 private:
  GVariant* value_;
};

// Sets the deadline of the calls this thread makes while it is in scope
// (the job's caller stops waiting then). Scopes nest; the inner one counts.
class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::time_point at);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};

// The AxError code of a failed call: kNoAnswerInTime when the application
// did not answer in time, kInvalidElement when the object or its application
// is gone, kCannotComplete otherwise.
int code_for(const GError* error);

class Bus {
 public:
  // Asks the session bus for the accessibility bus's address and connects to
  // it. Made on the thread whose thread-default context is to receive the
  // connection's signals.
  static std::expected<Bus, std::string> connect(std::chrono::milliseconds call_timeout);
  static constexpr std::chrono::milliseconds kQuietAfterNoAnswer{2000};
  Bus(Bus&& other) noexcept;
  Bus& operator=(Bus&& other) noexcept;
  ~Bus();

  // The bus went away (the accessibility bus restarted): connect again.
  bool closed() const;
  GDBusConnection* connection() const { return connection_; }

  // A method call; `parameters` (floating or null) is consumed. The reply, or
  // the failure's AxError code.
  std::expected<Reply, int> call(const std::string& bus, const std::string& path, const char* interface,
                                 const char* method, GVariant* parameters);
  std::expected<Reply, int> call(const Object& object, const char* interface, const char* method,
                                 GVariant* parameters) {
    return call(object.bus, object.path, interface, method, parameters);
  }
  // A property's value (the variant's content).
  std::expected<Reply, int> property(const Object& object, const char* interface, const char* name);
  // The process id of an application's connection, as the bus tells it.
  std::expected<std::int64_t, int> process_id(const std::string& bus);

 private:
  Bus(GDBusConnection* connection, std::chrono::milliseconds call_timeout)
      : connection_(connection), call_timeout_(call_timeout) {}
  GDBusConnection* connection_;
  std::chrono::milliseconds call_timeout_;
  // Applications that did not answer in time, and until when they are not asked.
  std::map<std::string, std::chrono::steady_clock::time_point> quiet_until_;
};

}  // namespace velto::atspi
