/*
 * Asks the session bus about accessibility and switches it on, with short blocking D-Bus calls.
 * The queries and enable() go through call_a11y_bus(), which turns every failure into a null
 * reply; Access combines them with the toolkit setting.
 */
#include "platform/linux/atspi/access.hpp"

#include <gio/gio.h>

#include <cstdio>

#include "platform/linux/atspi/toolkit_setting.hpp"

namespace velto::atspi {
namespace {

// Takes over a floating `parameters` on every path. The caller owns the reply and must unref it.
GVariant* call_a11y_bus(const char* interface, const char* method, GVariant* parameters, int timeout_ms) {
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!session) {
    g_clear_error(&error);
    // Without a connection no call consumes the floating value, so it is sunk and released here.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  g_object_unref(session);
  g_clear_error(&error);
  return reply;
}

constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

}  // namespace

bool bus_reachable() {
  GVariant* reply = call_a11y_bus("org.a11y.Bus", "GetAddress", nullptr, 1000);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool bus_enabled() {
  GVariant* reply = call_a11y_bus(kProperties, "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), 1000);
  if (!reply) return false;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // The type is checked first because g_variant_get_boolean() accepts only a boolean; another type
  // counts as not enabled.
  bool enabled = boxed && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
  if (boxed) g_variant_unref(boxed);
  g_variant_unref(reply);
  return enabled;
}

void enable() {
  GVariant* reply = call_a11y_bus(
      kProperties, "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), 1000);
  if (!reply) {
    std::fprintf(stderr, "[Accessibility] Cannot switch accessibility on: the AT-SPI bus is not reachable\n");
    return;
  }
  g_variant_unref(reply);
  std::printf("[Accessibility] Accessibility switched on for this session\n");
}

AccessibilityState Access::state() {
  // The two bus queries run in turn, each with its own 1000 ms call limit, so a silent bus can
  // hold the caller for about two seconds.
  return {
      .bus_reachable = bus_reachable(), .bus_enabled = bus_enabled(), .toolkit_setting = toolkit_accessibility::read()};
}

void Access::request() {
  enable();
  // Runs even when enable() failed, since that only prints its error.
  if (toolkit_accessibility::read() == false) toolkit_accessibility::enable();
}

}  // namespace velto::atspi
