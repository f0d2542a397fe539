#pragma once
// What the desktop portal's conversations share (the remote desktop's and the
// global shortcuts'): the connection to the bus with the program registered
// with the portal's host registry, and the portal's way of answering. A call
// that starts a Request returns at once with the Request's object path; its
// outcome comes later as that Request's Response signal. PortalConversation
// keeps a conversation's one Request under way: it listens on the path predicted
// from the bus name and the call's handle_token before the call goes out
// (the bus has the match rule before the call, so no Response can come
// first), moves to the path the reply names where a portal answers on
// another, and hands the Response to the step that made the call.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

namespace velto::linux_shell {

inline constexpr char kPortalBus[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kPortalSessionInterface[] = "org.freedesktop.portal.Session";

// Whether an asynchronous call ended because its cancellable was cancelled:
// whoever made it is gone, and nothing of it may be touched.
bool portal_call_cancelled(const GError* error);

// A fresh handle_token (or session_handle_token) for a call.
std::string new_portal_token();

// The path of the portal object a call creates for `unique_name` (the
// caller's bus name, ":1.42") with `token`: kind "request" for the Request
// whose Response signal answers the call, "session" for a session.
// /org/freedesktop/portal/desktop/KIND/1_42/TOKEN
std::string portal_object_path(std::string_view kind, std::string_view unique_name, std::string_view token);

// Why the portal did not answer a first call on `interface`: no portal
// service at all, or none of that interface.
std::string portal_unreachable_reason(const GError* error, const char* interface);

// The session_handle of CreateSession's results, sent as a string by some
// portals and as an object path by others; empty when it is missing or no
// object path.
std::string portal_session_handle(GVariant* results);

// One conversation with the portal: its connection, and the one Request under
// way on `interface`. Whatever is under way is cancelled when it goes.
class PortalConversation {
 public:
  using Answer = std::function<void(guint32 code, GVariant* results)>;
  // Builds a call's arguments around its options (a{sv}), which hold the
  // Request's handle_token already; the caller adds its own and ends them.
  using Arguments = std::function<GVariant*(GVariantBuilder* options)>;
  using Failure = std::function<void(const std::string& reason)>;

  // interface: the portal interface whose methods make the Requests;
  // failed: no bus, or a call the portal refused outright (no Request made).
  PortalConversation(const char* interface, Failure failed);
  ~PortalConversation();
  PortalConversation(const PortalConversation&) = delete;
  PortalConversation& operator=(const PortalConversation&) = delete;

  // Connects to the bus at `bus_address` (empty: the session bus) and, given
  // an app id, registers it with the portal's host registry first (a portal
  // without the registry, older than 1.19, or one that knows the program
  // already refuses, and the conversation goes on without it); then
  // `connected` gets the connection, the conversation's to keep.
  void connect(const std::string& bus_address, const std::string& app_id,
               std::function<void(GDBusConnection* bus)> connected);
  // For the owner's own calls: cancelled when the conversation goes.
  GCancellable* cancellable() const { return cancellable_; }

  // Calls `method` with arguments built around options holding a fresh
  // handle_token; the Response's code and results go to `next`. A new call
  // ends the one before.
  void call(const char* method, const Arguments& arguments, Answer next);
  // CreateSession with a fresh session_handle_token; its Response to `next`.
  void create_session(Answer next);
  // Closes a session the conversation made, its answer not waited for.
  void close_session(const std::string& handle);

  // No Response listened for any more.
  void stop();

 private:
  struct Call;
  void listen_for_response(const std::string& path);
  static void on_call_made(GObject* source, GAsyncResult* result, gpointer data);
  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                          gpointer data);

  const char* interface_;
  Failure failed_;
  GCancellable* cancellable_ = g_cancellable_new();
  GDBusConnection* bus_ = nullptr;
  std::string method_;
  std::string path_;
  guint signal_ = 0;
  Answer next_;
  // Counts Requests and their answers: a call's reply that comes after its
  // Response (a quick portal) belongs to a Request that is over.
  guint generation_ = 0;
};

}  // namespace velto::linux_shell
