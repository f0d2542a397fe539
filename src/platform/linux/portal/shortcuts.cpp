#include "platform/linux/portal/shortcuts.hpp"

#include <algorithm>

#include "app/desktop_triggers.hpp"
#include "base/concat.hpp"

namespace velto::linux_shell {
namespace {

constexpr char kPortalBus[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kRegistryInterface[] = "org.freedesktop.host.portal.Registry";

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

std::string new_token() { return concat("velto_", g_random_int()); }

// A string option that some portals send as a string and others as an object path.
std::string lookup_path_or_string(GVariant* dict, const char* key) {
  GVariant* value = g_variant_lookup_value(dict, key, nullptr);
  if (value == nullptr) return {};
  std::string out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return out;
}

}  // namespace

std::string portal_object_path(std::string_view kind, std::string_view unique_name, std::string_view token) {
  std::string sender(unique_name.starts_with(':') ? unique_name.substr(1) : unique_name);
  std::ranges::replace(sender, '.', '_');
  return concat(kPortalPath, "/", kind, "/", sender, "/", token);
}

std::vector<PortalBinding> parse_portal_shortcuts(GVariant* shortcuts) {
  std::vector<PortalBinding> out;
  if (shortcuts == nullptr || !g_variant_is_of_type(shortcuts, G_VARIANT_TYPE("a(sa{sv})"))) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, shortcuts);
  const char* id = nullptr;
  GVariant* properties = nullptr;
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    PortalBinding binding{id, {}};
    const char* keys = nullptr;
    if (g_variant_lookup(properties, "trigger_description", "&s", &keys)) binding.trigger_description = keys;
    g_variant_unref(properties);
    if (!binding.id.empty()) out.push_back(std::move(binding));
  }
  return out;
}

std::string portal_response_reason(guint32 code) {
  switch (code) {
    case 0: return "success";
    case 1: return "the user cancelled the desktop's dialog";
    case 2: return "the desktop ended the request";
    default: return concat("the desktop answered with code ", code);
  }
}

// The conversation, step by step: bus, registry, interface version,
// CreateSession, ListShortcuts, BindShortcuts when needed. Every call that
// creates a Request is answered by the Request's Response signal, which is
// subscribed to on the path predicted from the bus name and the call's
// handle_token before the call is made (an older portal may still answer on
// another path: its reply names it, and the subscription moves there).
struct PortalShortcuts::State {
  using Continuation = void (State::*)(guint32 code, GVariant* results);

  std::vector<PortalShortcut> shortcuts;
  Callbacks callbacks;
  Options options;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  std::string session;
  guint activated_signal = 0;
  guint changed_signal = 0;
  // The one Request under way.
  std::string request_method;
  std::string request_path;
  guint request_signal = 0;
  Continuation request_next = nullptr;
  // Counts Requests and their answers: a call's reply that comes after its
  // Response (a quick portal) belongs to a Request that is over.
  guint request_generation = 0;
  bool ended = false;  // unavailable was reported

  ~State() {
    g_cancellable_cancel(cancellable);
    stop();
    if (bus) g_object_unref(bus);
    g_object_unref(cancellable);
  }

  // No more signals, and the session (if any) closed.
  void stop() {
    if (bus == nullptr) return;
    for (guint* id : {&activated_signal, &changed_signal, &request_signal}) {
      if (*id) g_dbus_connection_signal_unsubscribe(bus, *id);
      *id = 0;
    }
    if (!session.empty())
      g_dbus_connection_call(bus, kPortalBus, session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    session.clear();
  }

  void fail(const std::string& reason) {
    if (ended) return;
    ended = true;
    stop();
    if (callbacks.unavailable) callbacks.unavailable(reason);
  }

  // --- the bus ---------------------------------------------------------------

  void connect() {
    if (options.bus_address.empty()) {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable, on_bus, this);
    } else {
      g_dbus_connection_new_for_address(options.bus_address.c_str(),
                                        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                        nullptr, cancellable, on_bus, this);
    }
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    auto* state = static_cast<State*>(data);
    GDBusConnection* bus = state->options.bus_address.empty()
                               ? g_bus_get_finish(result, &error)
                               : g_dbus_connection_new_for_address_finish(result, &error);
    if (cancelled(error)) {  // the state is gone
      g_error_free(error);
      return;
    }
    if (bus == nullptr) {
      state->fail(concat("no session bus (", error ? error->message : "unknown error", ")"));
      g_clear_error(&error);
      return;
    }
    state->bus = bus;
    state->activated_signal =
        g_dbus_connection_signal_subscribe(bus, kPortalBus, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_activated, state, nullptr);
    state->changed_signal =
        g_dbus_connection_signal_subscribe(bus, kPortalBus, kShortcutsInterface, "ShortcutsChanged", kPortalPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcuts_changed, state, nullptr);
    if (state->options.app_id.empty()) {
      state->check_interface();
      return;
    }
    // Must come before any other portal call of this connection; a portal
    // without the registry (older than 1.19) or one that knows the program
    // already refuses, and the conversation goes on without it.
    g_dbus_connection_call(bus, kPortalBus, kPortalPath, kRegistryInterface, "Register",
                           g_variant_new("(sa{sv})", state->options.app_id.c_str(), nullptr), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, on_registered, state);
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    const bool gone = cancelled(error);
    g_clear_error(&error);
    if (!gone) static_cast<State*>(data)->check_interface();
  }

  // The portal may run without a GlobalShortcuts backend: its version
  // property says whether the interface is there at all.
  void check_interface() {
    g_dbus_connection_call(bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_version, this);
  }

  static void on_version(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* state = static_cast<State*>(data);
    if (reply == nullptr) {
      const bool no_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
      state->fail(no_portal ? concat("the desktop runs no portal service (", kPortalBus, ")")
                            : concat("the desktop portal offers no ", kShortcutsInterface, " (",
                                     error ? error->message : "no answer", ")"));
      g_clear_error(&error);
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const guint32 version = g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
    g_variant_unref(value);
    g_variant_unref(reply);
    if (version < 1) {
      state->fail(concat("the desktop portal's ", kShortcutsInterface, " has no usable version"));
      return;
    }
    state->create_session();
  }

  // --- Requests --------------------------------------------------------------

  // Calls `method` with `arguments` built around a fresh handle_token; the
  // Response goes to `next`.
  void request(const char* method, GVariant* (*arguments)(State&, const std::string& token), Continuation next) {
    const std::string token = new_token();
    request_method = method;
    request_next = next;
    listen_for_response(portal_object_path("request", g_dbus_connection_get_unique_name(bus), token));
    g_dbus_connection_call(bus, kPortalBus, kPortalPath, kShortcutsInterface, method, arguments(*this, token),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, on_request_made,
                           new RequestCall{this, ++request_generation});
  }

  struct RequestCall {
    State* state;
    guint generation;
  };

  // Subscribing sends the bus its match rule before the call that follows
  // goes out on the same connection, so no Response can come before it.
  void listen_for_response(const std::string& path) {
    if (request_signal) g_dbus_connection_signal_unsubscribe(bus, request_signal);
    request_path = path;
    request_signal = g_dbus_connection_signal_subscribe(bus, kPortalBus, kRequestInterface, "Response", path.c_str(),
                                                        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, this, nullptr);
  }

  static void on_request_made(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<RequestCall> call(static_cast<RequestCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) {
      g_error_free(error);
      return;
    }
    State* state = call->state;
    if (call->generation != state->request_generation) {  // answered already
      if (reply) g_variant_unref(reply);
      g_clear_error(&error);
      return;
    }
    if (reply == nullptr) {
      state->fail(concat(state->request_method, " failed (", error ? error->message : "no answer", ")"));
      g_clear_error(&error);
      return;
    }
    const char* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (handle != state->request_path) state->listen_for_response(handle);
    g_variant_unref(reply);
  }

  static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                          gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    g_dbus_connection_signal_unsubscribe(state->bus, state->request_signal);
    state->request_signal = 0;
    ++state->request_generation;
    const Continuation next = state->request_next;
    state->request_next = nullptr;
    if (next) (state->*next)(code, results);
    g_variant_unref(results);
  }

  // --- the steps -------------------------------------------------------------

  void create_session() {
    request(
        "CreateSession",
        [](State&, const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(new_token().c_str()));
          return g_variant_new("(a{sv})", &options);
        },
        &State::on_session);
  }

  void on_session(guint32 code, GVariant* results) {
    if (code != 0) return fail(concat("the desktop refused a shortcuts session: ", portal_response_reason(code)));
    session = lookup_path_or_string(results, "session_handle");
    if (session.empty() || !g_variant_is_object_path(session.c_str())) {
      session.clear();
      return fail("the desktop's shortcuts session has no handle");
    }
    request(
        "ListShortcuts",
        [](State& self, const std::string& token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          return g_variant_new("(oa{sv})", self.session.c_str(), &options);
        },
        &State::on_listed);
  }

  // Shortcuts the desktop knows already (bound at an earlier start) are not
  // bound again: that would ask the user on every start.
  void on_listed(guint32 code, GVariant* results) {
    if (code == 0) {
      GVariant* listed = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
      const std::vector<PortalBinding> known = parse_portal_shortcuts(listed);
      if (listed) g_variant_unref(listed);
      const bool all_known = std::ranges::all_of(shortcuts, [&](const PortalShortcut& wanted) {
        return std::ranges::any_of(known, [&](const PortalBinding& b) { return b.id == wanted.id; });
      });
      if (all_known) return report_bound(known);
    }
    request(
        "BindShortcuts",
        [](State& self, const std::string& token) {
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
          for (const PortalShortcut& shortcut : self.shortcuts) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(shortcut.description.c_str()));
            if (!shortcut.preferred_trigger.empty())
              g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                    g_variant_new_string(shortcut.preferred_trigger.c_str()));
            g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
          }
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
          // No parent window: the program's windows are X11 ones the portal cannot place a dialog over.
          return g_variant_new("(oa(sa{sv})sa{sv})", self.session.c_str(), &list, "", &options);
        },
        &State::on_bound);
  }

  void on_bound(guint32 code, GVariant* results) {
    if (code != 0) return fail(concat("binding the shortcuts failed: ", portal_response_reason(code)));
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    const std::vector<PortalBinding> bindings = parse_portal_shortcuts(bound);
    if (bound) g_variant_unref(bound);
    report_bound(bindings);
  }

  void report_bound(const std::vector<PortalBinding>& bindings) {
    if (callbacks.bound) callbacks.bound(bindings);
  }

  // --- signals ---------------------------------------------------------------

  static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                           gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (state->session.empty() || state->session != session) return;
    if (state->callbacks.activated) state->callbacks.activated(id);
  }

  static void on_shortcuts_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GVariant* parameters, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) return;
    const char* session = nullptr;
    GVariant* list = nullptr;
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
    if (!state->session.empty() && state->session == session) state->report_bound(parse_portal_shortcuts(list));
    g_variant_unref(list);
  }
};

PortalShortcuts::PortalShortcuts(std::unique_ptr<State> state) : state_(std::move(state)) {}
PortalShortcuts::~PortalShortcuts() = default;

std::unique_ptr<PortalShortcuts> PortalShortcuts::start(std::vector<PortalShortcut> shortcuts, Callbacks callbacks,
                                                        Options options) {
  auto state = std::make_unique<State>();
  state->shortcuts = std::move(shortcuts);
  state->callbacks = std::move(callbacks);
  state->options = std::move(options);
  state->connect();
  return std::unique_ptr<PortalShortcuts>(new PortalShortcuts(std::move(state)));
}

std::unique_ptr<PortalShortcuts> start_desktop_triggers_portal(App& app, PortalShortcuts::Options options) {
  std::vector<PortalShortcut> shortcuts;
  for (const DesktopTriggerRequest& trigger : desktop_trigger_requests())
    shortcuts.push_back({trigger.id, trigger.description, trigger.preferred_trigger});
  PortalShortcuts::Callbacks callbacks;
  callbacks.bound = [&app](const std::vector<PortalBinding>& bindings) {
    std::vector<BoundTrigger> bound;
    for (const PortalBinding& binding : bindings) bound.push_back({binding.id, binding.trigger_description});
    on_desktop_triggers_bound(app, bound);
  };
  callbacks.activated = [&app](const std::string& id) { on_desktop_trigger_activated(app, id); };
  callbacks.unavailable = [&app](const std::string& reason) { on_desktop_triggers_unavailable(app, reason); };
  return PortalShortcuts::start(std::move(shortcuts), std::move(callbacks), std::move(options));
}

}  // namespace velto::linux_shell
