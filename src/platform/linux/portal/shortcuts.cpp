#include "platform/linux/portal/shortcuts.hpp"

#include <algorithm>

#include "app/desktop_triggers.hpp"
#include "base/concat.hpp"
#include "platform/linux/portal/request.hpp"

namespace velto::linux_shell {
namespace {

constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

}  // namespace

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
// CreateSession, ListShortcuts, BindShortcuts when needed; each of the last
// three a Request, answered by its Response (request.hpp).
struct PortalShortcuts::State {
  std::vector<PortalShortcut> shortcuts;
  Callbacks callbacks;
  Options options;
  GDBusConnection* bus = nullptr;  // the conversation's, once connected
  std::string session;
  guint activated_signal = 0;
  guint changed_signal = 0;
  PortalConversation portal{kShortcutsInterface, [this](const std::string& reason) { fail(reason); }};
  bool ended = false;  // unavailable was reported

  ~State() { stop(); }

  // No more signals, and the session (if any) closed.
  void stop() {
    if (bus == nullptr) return;
    for (guint* id : {&activated_signal, &changed_signal}) {
      if (*id) g_dbus_connection_signal_unsubscribe(bus, *id);
      *id = 0;
    }
    portal.stop();
    portal.close_session(session);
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
    portal.connect(options.bus_address, options.app_id, [this](GDBusConnection* connection) {
      bus = connection;
      activated_signal =
          g_dbus_connection_signal_subscribe(bus, kPortalBus, kShortcutsInterface, "Activated", kPortalPath, nullptr,
                                             G_DBUS_SIGNAL_FLAGS_NONE, on_activated, this, nullptr);
      changed_signal =
          g_dbus_connection_signal_subscribe(bus, kPortalBus, kShortcutsInterface, "ShortcutsChanged", kPortalPath,
                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_shortcuts_changed, this, nullptr);
      check_interface();
    });
  }

  // The portal may run without a GlobalShortcuts backend: its version
  // property says whether the interface is there at all.
  void check_interface() {
    g_dbus_connection_call(bus, kPortalBus, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kShortcutsInterface, "version"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, -1, portal.cancellable(), on_version, this);
  }

  static void on_version(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (portal_call_cancelled(error)) {
      g_error_free(error);
      return;
    }
    auto* state = static_cast<State*>(data);
    if (reply == nullptr) {
      const std::string reason = portal_unreachable_reason(error, kShortcutsInterface);
      g_clear_error(&error);
      state->fail(reason);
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

  // --- the steps -------------------------------------------------------------

  void create_session() {
    portal.create_session([this](guint32 code, GVariant* results) { on_session(code, results); });
  }

  void on_session(guint32 code, GVariant* results) {
    if (code != 0) return fail(concat("the desktop refused a shortcuts session: ", portal_response_reason(code)));
    session = portal_session_handle(results);
    if (session.empty()) return fail("the desktop's shortcuts session has no handle");
    portal.call(
        "ListShortcuts",
        [this](GVariantBuilder* options) { return g_variant_new("(oa{sv})", session.c_str(), options); },
        [this](guint32 code, GVariant* results) { on_listed(code, results); });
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
    portal.call(
        "BindShortcuts",
        [this](GVariantBuilder* options) {
          GVariantBuilder list;
          g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
          for (const PortalShortcut& shortcut : shortcuts) {
            GVariantBuilder properties;
            g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&properties, "{sv}", "description",
                                  g_variant_new_string(shortcut.description.c_str()));
            if (!shortcut.preferred_trigger.empty())
              g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                    g_variant_new_string(shortcut.preferred_trigger.c_str()));
            g_variant_builder_add(&list, "(sa{sv})", shortcut.id.c_str(), &properties);
          }
          // No parent window: the program's windows are X11 ones the portal cannot place a dialog over.
          return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", options);
        },
        [this](guint32 code, GVariant* results) { on_bound(code, results); });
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
