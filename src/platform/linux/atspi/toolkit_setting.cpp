#include "platform/linux/atspi/toolkit_setting.hpp"

#include <gio/gio.h>

#include <cstdio>

namespace velto::toolkit_accessibility {
namespace {

constexpr const char* kSchema = "org.gnome.desktop.interface";
constexpr const char* kKey = "toolkit-accessibility";

// The settings object of the schema, or nullptr when the schema (or its key)
// is not installed: g_settings_new aborts the process for a missing schema,
// so it is looked up first.
GSettings* open_settings() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
  if (!schema) return nullptr;
  const bool has_key = g_settings_schema_has_key(schema, kKey);
  g_settings_schema_unref(schema);
  if (!has_key) return nullptr;
  return g_settings_new(kSchema);
}

}  // namespace

std::optional<bool> read() {
  GSettings* settings = open_settings();
  if (!settings) return std::nullopt;
  const bool on = g_settings_get_boolean(settings, kKey);
  g_object_unref(settings);
  return on;
}

bool enable() {
  GSettings* settings = open_settings();
  if (!settings) return false;
  const bool written = g_settings_set_boolean(settings, kKey, TRUE);
  g_settings_sync();  // the backend writes asynchronously; the check that follows must see it
  g_object_unref(settings);
  if (written)
    std::printf("[Accessibility] The desktop's toolkit-accessibility setting is switched on for this user\n");
  else
    std::fprintf(stderr, "[Accessibility] Cannot switch the desktop's toolkit-accessibility setting on\n");
  return written;
}

}  // namespace velto::toolkit_accessibility
