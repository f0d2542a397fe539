// The GTK shell's single instance: one running Velto per session, claimed as
// a GApplication name on D-Bus. A later launch hands its deep links (or just
// itself) to the running instance and ends. A request of a later start
// (`velto --inline`, instance_client.cpp) arrives as the application's
// "instance-message" action, exported on the session bus.
#include <cstdio>

#include "base/log_line.hpp"
#include "platform/linux/gtk/gtk_shell_internal.hpp"
#include "platform/linux/gtk/instance_client.hpp"
#include "velto/build_config.hpp"

namespace velto::linux_shell {
namespace {

bool is_deep_link(std::string_view arg) { return arg.starts_with(std::string(build_config::kIdentifier) + ":"); }

void on_app_open(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  for (gint i = 0; i < count; ++i) {
    char* uri = g_file_get_uri(files[i]);
    if (uri) impl->handle_deep_link(uri);
    g_free(uri);
  }
}

void on_app_activate(GApplication*, gpointer) {
  std::printf("[shell] Velto is already running; a second launch was handed to it\n");
  std::fflush(stdout);
}

void on_instance_message(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (parameter == nullptr || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING)) return;
  impl->handle_instance_message(g_variant_get_string(parameter, nullptr));
}

}  // namespace

bool GtkShell::Impl::claim_single_instance() {
  if (!options.application_id.empty()) {
    app = gtk_application_new(options.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
    g_signal_connect(app, "open", G_CALLBACK(on_app_open), this);
    g_signal_connect(app, "activate", G_CALLBACK(on_app_activate), this);
    const std::string action_name(kInstanceMessageAction);
    GSimpleAction* action = g_simple_action_new(action_name.c_str(), G_VARIANT_TYPE_STRING);
    g_signal_connect(action, "activate", G_CALLBACK(on_instance_message), this);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(action));
    g_object_unref(action);
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
      std::fprintf(stderr, "[shell] Running without the single-instance check: %s\n",
                   error ? error->message : "unknown error");
      g_clear_error(&error);
    } else if (g_application_get_is_remote(G_APPLICATION(app))) {
      std::vector<GFile*> files;
      for (const auto& arg : argv)
        if (is_deep_link(arg)) files.push_back(g_file_new_for_uri(arg.c_str()));
      if (files.empty())
        g_application_activate(G_APPLICATION(app));
      else
        g_application_open(G_APPLICATION(app), files.data(), int(files.size()), "");
      for (GFile* f : files) g_object_unref(f);
      g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(app)), nullptr, nullptr);
      handed_over = true;
      return false;
    }
    g_application_hold(G_APPLICATION(app));  // lives with every window hidden
  }
  for (const auto& arg : argv)
    if (is_deep_link(arg)) early_deep_links.push_back(arg);
  return true;
}

void GtkShell::Impl::handle_deep_link(const std::string& url) {
  // A sign-in link carries its code in the query: the log names the link only.
  std::printf("[deep-link] %s\n", address_for_log(url).c_str());
  std::fflush(stdout);
  if (deep_link_handler)
    deep_link_handler(url);
  else
    early_deep_links.push_back(url);
}

void GtkShell::Impl::handle_instance_message(const std::string& message) {
  if (!owner || !owner->deliver_instance_message(message))
    std::fprintf(stderr, "[shell] A later start's request came before the program was ready: %s\n", message.c_str());
}

bool GtkShell::handed_over() const { return impl_->handed_over; }

void GtkShell::set_deep_link_handler(std::function<void(const std::string&)> handler) {
  impl_->deep_link_handler = std::move(handler);
  auto early = std::move(impl_->early_deep_links);
  impl_->early_deep_links.clear();
  for (const auto& url : early) impl_->deep_link_handler(url);
}

}  // namespace velto::linux_shell
