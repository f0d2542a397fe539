/*
 * Asks the desktop portal for a keyboard-only remote control session, then sends single key events
 * through it. The setup is a chain of asynchronous steps on one main context: read the portal's
 * properties, create the session, select the keyboard, start; each step is launched from the
 * answer to the one before. A step that fails goes to fail(), which tears the session down and
 * reports once. Key events may come from other threads and block for their answer; they take the
 * session path and readiness from the setup under one mutex.
 */
#include "platform/linux/portal/remote_desktop.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <gio/gio.h>

#include "base/concat.hpp"
#include "platform/linux/portal/request.hpp"

namespace velto::linux_shell {
namespace {

constexpr char kRemoteInterface[] = "org.freedesktop.portal.RemoteDesktop";
// A bit in the portal's device masks: sent as the one type asked for, and tested in what is
// offered and in what was granted.
constexpr guint32 kKeyboard = 1;
constexpr guint32 kPersistUntilRevoked = 2;
constexpr unsigned kShiftCode = 42;  // KEY_LEFTSHIFT

// Words for a Response code other than 0; callers test for 0, which means success, before they
// come here.
std::string response_reason(guint32 code) {
  switch (code) {
    case 1: return "you declined the desktop's remote control dialog";
    case 2: return "the desktop ended the request";
    default: return "the desktop answered with code " + std::to_string(code);
  }
}

// Takes the first line without its newline. A file that is missing or unreadable gives an empty
// string, the same as no file configured, and then no restore token is sent.
std::string read_token(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

// Writes a sibling file and renames it over the old one, so the token file itself is not truncated
// during the write. Errors are not reported: this session works without a saved token.
void write_token(const std::filesystem::path& file, const std::string& token) {
  if (file.empty()) return;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  const std::filesystem::path part = file.string() + ".part";
  {
    // Whoever holds the token is let in without asking: readable by the user alone.
    const mode_t old_mask = ::umask(077);
    // With the mask at 077, a file newly created with the usual 0666 gets 0600. The mask belongs
    // to the whole process, so it is put back right after the open. The block ends before the
    // rename, so the stream is closed and flushed first.
    std::ofstream out(part, std::ios::trunc);
    ::umask(old_mask);
    out << token << "\n";
    if (!out) return;
  }
  std::filesystem::rename(part, file, ignored);
}

}  // namespace

// GLib holds this as a raw pointer, so it must stay at one address until its timer and
// subscription are undone. The setup steps run on the main context; key() and notify() run on the
// caller's thread.
struct PortalRemoteDesktop::State {
  Callbacks callbacks;
  Options options;
  // Borrowed: the portal member holds the reference and drops it only after the body of ~State has
  // run.
  GDBusConnection* bus = nullptr;  // the conversation's, once connected
  guint32 version = 0;
  guint closed_signal = 0;
  // Connection errors and failed method calls arrive through this handler; a refusal arrives as a
  // Response code instead.
  PortalConversation portal{kRemoteInterface, [this](const std::string& reason) { fail(reason); }};

  mutable std::mutex mutex;  // guards the three below, which key() reads on other threads
  std::string session;
  bool is_ready = false;
  std::string status = "the desktop's remote control is being asked for";
  guint answer_timer = 0;  // the bound on the dialog's answer, while it is up
  bool warmed_up = false;  // key(): the session's first key events are lost, a Shift goes first
  // Set by the first failure and not cleared again, so unavailable is called at most once.
  bool ended = false;

  // Goes through stop() and not fail(), so an owner that lets go gets no unavailable call.
  ~State() {
    if (answer_timer) g_source_remove(answer_timer);
    stop();
  }

  // Can run twice: each id is cleared once released, and an empty session makes close_session do
  // nothing. Without a bus there is only the timer to undo.
  void stop() {
    if (answer_timer) g_source_remove(answer_timer);
    answer_timer = 0;
    if (!bus) return;
    if (closed_signal) g_dbus_connection_signal_unsubscribe(bus, closed_signal);
    closed_signal = 0;
    portal.stop();
    // A key() that takes the mutex after this block finds is_ready false and is refused. Close is
    // sent without waiting for an answer, so the lock is held only briefly.
    std::lock_guard lock(mutex);
    portal.close_session(session);
    session.clear();
    is_ready = false;
  }

  void fail(const std::string& reason) {
    // portal.stop() does not cancel a call under way, so its error can still arrive after the
    // first failure; it is dropped here.
    if (ended) return;
    ended = true;
    stop();
    {
      std::lock_guard lock(mutex);
      status = reason;
    }
    // Called with the mutex released, so the handler can ask status_text(), which locks it.
    if (callbacks.unavailable) callbacks.unavailable(reason);
  }

  // --- the bus, the registry, the interface -----------------------------------

  void connect() {
    portal.connect(options.bus_address, options.app_id, [this](GDBusConnection* connection) {
      bus = connection;
      read_properties();
    });
  }

  void read_properties() {
    g_dbus_connection_call(bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", kRemoteInterface), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
                           -1, portal.cancellable(), on_properties, this);
  }

  static void on_properties(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    // Cancelled means the State may already be destroyed, so this test comes before data is used.
    if (portal_call_cancelled(error)) return g_error_free(error);
    auto* state = static_cast<State*>(data);
    if (!reply) {
      const std::string reason = portal_unreachable_reason(error, kRemoteInterface);
      g_clear_error(&error);
      state->fail(reason);
      return;
    }
    GVariant* properties = g_variant_get_child_value(reply, 0);
    guint32 devices = 0;
    // A missing property leaves its 0, which the tests below turn into a failure. The device types
    // are a mask: 3 includes the keyboard (3 & 1 = 1), 2 does not (2 & 1 = 0).
    g_variant_lookup(properties, "version", "u", &state->version);
    g_variant_lookup(properties, "AvailableDeviceTypes", "u", &devices);
    g_variant_unref(properties);
    g_variant_unref(reply);
    if (state->version < 1) return state->fail(std::string("the desktop portal offers no ") + kRemoteInterface);
    if (!(devices & kKeyboard)) return state->fail("the desktop's remote control offers no keyboard");
    state->create_session();
  }

  // --- the steps -----------------------------------------------------------------

  // Each step's call is a Request (request.hpp); its Response goes to the next step.
  void create_session() {
    portal.create_session([this](guint32 code, GVariant* results) { on_session(code, results); });
  }

  void on_session(guint32 code, GVariant* results) {
    if (code != 0) return fail("the desktop refused a remote control session: " + response_reason(code));
    const std::string handle = portal_session_handle(results);
    if (handle.empty()) return fail("the desktop's remote control session has no handle");
    {
      std::lock_guard lock(mutex);
      session = handle;
    }
    // Subscribed before the next step, so a session that the desktop ends during the setup is
    // noticed too.
    closed_signal =
        g_dbus_connection_signal_subscribe(bus, kPortalBus, kPortalSessionInterface, "Closed", session_path().c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_closed, this, nullptr);
    portal.call(
        "SelectDevices",
        [this](GVariantBuilder* devices) {
          g_variant_builder_add(devices, "{sv}", "types", g_variant_new_uint32(kKeyboard));
          if (version >= 2) {
            // Kept until the user revokes it: the next start asks nothing.
            g_variant_builder_add(devices, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            const std::string restore = read_token(options.token_file);
            if (!restore.empty())
              g_variant_builder_add(devices, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
          }
          // g_variant_new consumes the builder, so every option must have been added by now.
          return g_variant_new("(oa{sv})", session_path().c_str(), devices);
        },
        [this](guint32 code, GVariant* results) { on_selected(code, results); });
  }

  void on_selected(guint32 code, GVariant*) {
    if (code != 0) return fail("the desktop refused the keyboard: " + response_reason(code));
    portal.call(
        "Start",
        [this](GVariantBuilder* start) {
          // No parent window: the program's windows are X11 ones the portal cannot place a dialog over.
          return g_variant_new("(osa{sv})", session_path().c_str(), "", start);
        },
        [this](guint32 code, GVariant* results) { on_started(code, results); });
    // The bound runs from the Start call, the step that waits for the user.
    answer_timer = g_timeout_add(static_cast<guint>(options.answer_bound.count()), on_unanswered, this);
  }

  static gboolean on_unanswered(gpointer data) {
    auto* state = static_cast<State*>(data);
    // Returning G_SOURCE_REMOVE removes this source; with the id cleared, stop() does not remove
    // it a second time.
    state->answer_timer = 0;
    // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and the default 120000
    // ms gives 120.
    state->fail(concat("the desktop's remote control dialog was not answered within ",
                       (state->options.answer_bound.count() + 999) / 1000,
                       " s (or Share was pressed without \"Allow remote interaction\" ticked)"));
    return G_SOURCE_REMOVE;
  }

  // Code 0 alone is not enough: the granted devices must include the keyboard. is_ready is set
  // before the callback, so a key() sent from inside it is accepted.
  void on_started(guint32 code, GVariant* results) {
    if (answer_timer) g_source_remove(answer_timer);
    answer_timer = 0;
    if (code != 0) return fail(response_reason(code));
    guint32 devices = 0;
    g_variant_lookup(results, "devices", "u", &devices);
    if (!(devices & kKeyboard)) return fail("the keyboard was not allowed in the desktop's remote control dialog");
    const char* restore = nullptr;
    // restore points into results, which stay valid until this step returns.
    if (g_variant_lookup(results, "restore_token", "&s", &restore) && restore[0] != '\0')
      write_token(options.token_file, restore);
    {
      std::lock_guard lock(mutex);
      is_ready = true;
      status = "allowed";
    }
    if (callbacks.ready) callbacks.ready();
  }

  static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        gpointer data) {
    auto* state = static_cast<State*>(data);
    {
      std::lock_guard lock(state->mutex);
      state->session.clear();  // closed already: nothing to close
    }
    state->fail("the desktop closed the remote control session (stopped from its top bar?)");
  }

  // Returns a copy made under the mutex. Callers use its c_str() within the same expression, while
  // the temporary still lives.
  std::string session_path() {
    std::lock_guard lock(mutex);
    return session;
  }

  // --- keys, from any thread -----------------------------------------------------

  std::expected<void, std::string> notify(const std::string& path, unsigned code, bool down) {
    // Blocks for at most call_bound. The last argument is 1 for a press and 0 for a release. bus
    // and options need no lock, since both are set before is_ready lets a key through. An error
    // goes to the caller alone: the session stays up.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalBus, kPortalPath, kRemoteInterface, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", path.c_str(), nullptr, gint32(code), guint32(down ? 1 : 0)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, int(options.call_bound.count()), nullptr, &error);
    if (!reply) {
      std::string text =
          std::string("the desktop's remote control refused a key (") + (error ? error->message : "no answer") + ")";
      g_clear_error(&error);
      return std::unexpected(text);
    }
    g_variant_unref(reply);
    return {};
  }

  // Copies the path under the mutex and sends with it released, so a slow portal does not block
  // the main context. With the default bound, the first key can take 1000 + 1000 + 100 + 1000 =
  // 3100 ms.
  std::expected<void, std::string> key(unsigned code, bool down) {
    std::string path;
    bool first = false;
    {
      std::lock_guard lock(mutex);
      if (!is_ready) return std::unexpected(status);
      path = session;
      // Read and set under one lock, so two threads cannot both send the Shift.
      first = !warmed_up;
      warmed_up = true;
    }
    if (first) {
      // A new session's keyboard comes up a moment after its first events,
      // which are lost: a Shift goes first, and the key waits for it.
      (void)notify(path, kShiftCode, true);
      (void)notify(path, kShiftCode, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return notify(path, code, down);
  }
};

PortalRemoteDesktop::PortalRemoteDesktop(std::shared_ptr<State> state) : state_(std::move(state)) {}
// Drops the reference to State, whose destructor ends the session.
PortalRemoteDesktop::~PortalRemoteDesktop() = default;

std::unique_ptr<PortalRemoteDesktop> PortalRemoteDesktop::start(Callbacks callbacks, Options options) {
  auto state = std::make_shared<State>();
  state->callbacks = std::move(callbacks);
  state->options = std::move(options);
  // Comes last, because the steps it sets off use the callbacks and options stored above.
  state->connect();
  return std::unique_ptr<PortalRemoteDesktop>(new PortalRemoteDesktop(std::move(state)));
}

bool PortalRemoteDesktop::ready() const {
  std::lock_guard lock(state_->mutex);
  return state_->is_ready;
}

std::string PortalRemoteDesktop::status_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->status;
}

std::expected<void, std::string> PortalRemoteDesktop::key(unsigned evdev_code, bool down) {
  return state_->key(evdev_code, down);
}

}  // namespace velto::linux_shell
