/*
 * Asks an extension running inside GNOME Shell, over D-Bus, which window has the focus, and has it
 * activate a window by id. focused_window() and activate() go through call(), which gets the
 * connection from connection() and turns a failure into readable text; available() asks the bus
 * itself, not the extension. The connection is opened at first use and kept until destruction. A
 * reply is a GVariant reference that the asking method must release once its values are copied
 * out.
 */
#include "platform/linux/gnome/shell_extension.hpp"

#include <mutex>

namespace velto::gnome {
namespace {

constexpr char kObjectPath[] = "/com/tryvelto/velto/Windows";
constexpr char kInterface[] = "com.tryvelto.velto.Windows";

std::optional<Rect> lookup_rect(GVariant* dictionary, const char* key) {
  gint32 x = 0, y = 0, width = 0, height = 0;
  if (!g_variant_lookup(dictionary, key, "(iiii)", &x, &y, &width, &height)) return std::nullopt;
  return Rect{double(x), double(y), double(width), double(height)};
}

// Takes over the error: its message is copied and the error freed, so the caller's own pointer
// must not be used afterwards.
std::string error_text(GError* error) {
  std::string text = error ? error->message : "no answer";
  g_clear_error(&error);
  return text;
}

}  // namespace

std::optional<ShellWindow> parse_shell_window(GVariant* dictionary) {
  if (dictionary == nullptr || !g_variant_is_of_type(dictionary, G_VARIANT_TYPE_VARDICT)) return std::nullopt;
  ShellWindow window;
  guint64 id = 0;
  // g_variant_lookup also fails when the key holds another type, so an id that is not an unsigned
  // 64-bit number counts as missing.
  if (!g_variant_lookup(dictionary, "id", "t", &id) || id == 0) return std::nullopt;
  window.id = id;
  auto frame = lookup_rect(dictionary, "frame");
  // A frame without area gives no window at all, so callers may rely on a positive width and
  // height.
  if (!frame || frame->width <= 0 || frame->height <= 0) return std::nullopt;
  window.frame = *frame;
  // A shell that does not tell the surface: the frame is the best guess.
  window.buffer = lookup_rect(dictionary, "buffer").value_or(*frame);
  gint32 pid = 0;
  if (g_variant_lookup(dictionary, "pid", "i", &pid) && pid > 0) window.pid = pid;
  const char* wm_class = nullptr;
  // "&s" borrows the string from the dictionary; the assignment copies it, so the window outlives
  // the reply.
  if (g_variant_lookup(dictionary, "wm_class", "&s", &wm_class)) window.wm_class = wm_class;
  gboolean x11 = FALSE;
  if (g_variant_lookup(dictionary, "x11", "b", &x11)) window.x11 = x11;
  return window;
}

ShellExtension::ShellExtension(Options options) : options_(std::move(options)) {}

ShellExtension::~ShellExtension() {
  if (bus_) g_object_unref(bus_);
}

GDBusConnection* ShellExtension::connection() {
  std::lock_guard lock(mutex_);
  // A failed attempt leaves bus_ null, so the next call tries to connect again.
  if (bus_) return bus_;
  GError* error = nullptr;
  if (options_.bus_address.empty()) {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  } else {
    bus_ = g_dbus_connection_new_for_address_sync(options_.bus_address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &error);
  }
  if (!bus_) connect_error_ = error_text(error);
  return bus_;
}

std::expected<GVariant*, std::string> ShellExtension::call(const char* method, GVariant* arguments,
                                                           const char* reply_type) {
  GDBusConnection* bus = connection();
  if (!bus) {
    // A new GVariant is floating and the D-Bus call would have consumed it. Without that call it
    // has to be sunk and released here, or it leaks.
    if (arguments) g_variant_unref(g_variant_ref_sink(arguments));
    return std::unexpected("no session bus (" + connect_error_ + ")");
  }
  GError* error = nullptr;
  // GDBus checks the reply against reply_type and reports a mismatch as an error, so callers can
  // unpack a returned reply without checking its type. NO_AUTO_START keeps the question from
  // launching a service.
  GVariant* reply = g_dbus_connection_call_sync(bus, kWindowsBusName, kObjectPath, kInterface, method, arguments,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                int(options_.call_bound.count()), nullptr, &error);
  if (!reply) {
    const bool absent = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (absent) {
      g_clear_error(&error);
      return std::unexpected(std::string("GNOME Shell runs no ") + kExtensionUuid + " extension");
    }
    return std::unexpected(std::string("the ") + kExtensionUuid + " extension did not answer " + method + " (" +
                           error_text(error) + ")");
  }
  return reply;
}

bool ShellExtension::available() {
  GDBusConnection* bus = connection();
  if (!bus) return false;
  // No error is collected: a failed or late answer simply reads as not available.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", kWindowsBusName), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, int(options_.call_bound.count()), nullptr, nullptr);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::expected<std::optional<ShellWindow>, std::string> ShellExtension::focused_window() {
  auto reply = call("FocusedWindow", nullptr, "(a{sv})");
  if (!reply) return std::unexpected(reply.error());
  // The child is a reference of its own, so both it and the reply are released below.
  GVariant* dictionary = g_variant_get_child_value(*reply, 0);
  std::optional<ShellWindow> window = parse_shell_window(dictionary);
  g_variant_unref(dictionary);
  g_variant_unref(*reply);
  return window;
}

std::expected<bool, std::string> ShellExtension::activate(std::uint64_t id) {
  // The cast matters: g_variant_new is variadic and reads exactly a guint64 for "t".
  auto reply = call("Activate", g_variant_new("(t)", guint64(id)), "(b)");
  if (!reply) return std::unexpected(reply.error());
  gboolean activated = FALSE;
  g_variant_get(*reply, "(b)", &activated);
  g_variant_unref(*reply);
  return activated;
}

}  // namespace velto::gnome
