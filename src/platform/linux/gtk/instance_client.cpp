#include "platform/linux/gtk/instance_client.hpp"

#include <gio/gio.h>

#include "base/concat.hpp"

namespace velto::linux_shell {

std::string application_object_path(std::string_view application_id) {
  // The rule GApplication itself follows: dots become slashes, dashes underscores.
  std::string path = "/";
  for (const char c : application_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

std::expected<void, std::string> send_instance_message(std::string_view application_id, const std::string& message) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string reason =
        concat("no session bus to reach the running Velto: ", error ? error->message : "unknown error");
    g_clear_error(&error);
    return std::unexpected(std::move(reason));
  }
  // The application's exported action group (org.gtk.Actions): Activate runs
  // the action in the instance before it answers, so success here means the
  // instance took the request.
  GVariantBuilder parameter;
  g_variant_builder_init(&parameter, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameter, "v", g_variant_new_string(message.c_str()));
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  const std::string name(application_id);
  const std::string action(kInstanceMessageAction);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), application_object_path(application_id).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(s@av@a{sv})", action.c_str(), g_variant_builder_end(&parameter),
                    g_variant_builder_end(&platform_data)),
      nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, &error);
  g_object_unref(bus);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return {};
  }
  std::string reason;
  // No auto start: a name nobody owns is answered at once, and no program is
  // started just to be asked something.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    reason = "Velto is not running in this session; start it first (velto), then use this command";
  } else {
    reason = concat("the running Velto did not take the request: ", error ? error->message : "unknown error");
  }
  g_clear_error(&error);
  return std::unexpected(std::move(reason));
}

}  // namespace velto::linux_shell
