// The GTK shell's tray: a StatusNotifierItem through libayatana-appindicator3,
// its icon written where the indicator host can read it, its menu, and the
// moment the start's deferred work (the web views) runs: once the host answered.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/linux/gtk/gtk_shell_internal.hpp"
#include "velto/build_config.hpp"

namespace velto::linux_shell {
namespace fs = std::filesystem;
namespace {

void on_tray_item(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->updating_menu) return;
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "velto-id"));
  if (id && impl->on_menu_item) impl->on_menu_item(id);
}

// The work the start left until the tray is shown waits at most this long
// for the status notifier host's answer (no host at all, a slow one)...
constexpr guint kTrayAnswerBoundMs = 1000;
// ...and, once the host answered, this long more: the host reads the icon,
// title and menu from the program right after it registered them, and those
// answers should not wait behind the web views.
constexpr guint kAfterTrayAnswerMs = 100;

void on_tray_connection(AppIndicator*, gboolean connected, gpointer data) {
  if (connected)
    std::printf("[tray] Tray icon registered with the status notifier host\n");
  else
    std::fprintf(stderr, "[tray] No status notifier host: the tray icon is not shown until one starts\n");
  std::fflush(stdout);
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (impl->tray_shown) return;
  impl->tray_shown = true;
  impl->run_after_tray_jobs_in(kAfterTrayAnswerMs);
}

// Where no status notifier host answers, the indicator falls back to the
// toolkit's status icon, an XEmbed tray icon, which only X11 has: on Wayland
// that icon has no window, every update of it fails a toolkit assertion
// (Gtk-CRITICAL gtk_widget_get_scale_factor) and nothing is shown. A Wayland
// client's indicator therefore has no fallback; it waits for a host.
struct HostOnlyIndicator {
  AppIndicator parent;
};
struct HostOnlyIndicatorClass {
  AppIndicatorClass parent_class;
};
G_DEFINE_TYPE(HostOnlyIndicator, host_only_indicator, APP_INDICATOR_TYPE)
void host_only_indicator_class_init(HostOnlyIndicatorClass* klass) {
  klass->parent_class.fallback = nullptr;
  klass->parent_class.unfallback = nullptr;
}
void host_only_indicator_init(HostOnlyIndicator*) {}

AppIndicator* new_indicator(bool wayland, const char* id, const char* icon_name, const char* icon_dir) {
  if (!wayland) return app_indicator_new_with_path(id, icon_name, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir);
  // The properties app_indicator_new_with_path sets.
  return APP_INDICATOR(g_object_new(host_only_indicator_get_type(), "id", id, "category", "ApplicationStatus",
                                    "icon-name", icon_name, "icon-theme-path", icon_dir, nullptr));
}

gboolean run_after_tray_jobs(gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  impl->after_tray_source = 0;
  impl->run_after_tray_jobs();
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkShell::Impl::run_after_tray_jobs_in(guint delay_ms) {
  if (after_tray_source) g_source_remove(after_tray_source);
  after_tray_source = g_timeout_add_full(G_PRIORITY_LOW, delay_ms, linux_shell::run_after_tray_jobs, this, nullptr);
}

void GtkShell::after_tray_jobs_queued() {
  if (impl_->tray_shown)
    impl_->run_after_tray_jobs_in(kAfterTrayAnswerMs);
  else if (!impl_->after_tray_source)
    impl_->run_after_tray_jobs_in(kTrayAnswerBoundMs);
}

std::expected<void, std::string> GtkShell::create_tray_impl(TrayOptions options) {
  // The icon file goes where the indicator host can read it.
  const fs::path icon_dir = fs::path(g_get_user_runtime_dir()) / "velto" / "icons";
  std::error_code ec;
  fs::create_directories(icon_dir, ec);
  if (ec) return std::unexpected("Failed to build tray: cannot create " + icon_dir.string() + ": " + ec.message());
  const std::string file = "/" + options.icon_name + ".png";
  bool found = false;
  for (const auto& icon : impl_->options.icons) {
    if (file != icon.path) continue;
    auto data = serve_asset(impl_->options.icons, file);
    if (!data) return std::unexpected("Failed to build tray: " + data.error());
    std::ofstream out(icon_dir / (options.icon_name + ".png"), std::ios::binary | std::ios::trunc);
    out << data->body;
    if (!out) return std::unexpected("Failed to build tray: cannot write the icon to " + icon_dir.string());
    found = true;
  }
  if (!found) return std::unexpected("Failed to build tray: no icon named " + options.icon_name);

  impl_->indicator = new_indicator(impl_->wayland, std::string(build_config::kIdentifier).c_str(),
                                   options.icon_name.c_str(), icon_dir.c_str());
  g_object_ref_sink(impl_->indicator);
  g_signal_connect(impl_->indicator, "connection-changed", G_CALLBACK(on_tray_connection), impl_.get());
  app_indicator_set_title(impl_->indicator, options.tooltip.c_str());
  impl_->on_menu_item = std::move(options.on_menu_item);
  GtkWidget* menu = gtk_menu_new();
  for (const MenuItem& item : options.menu) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::Separator: widget = gtk_separator_menu_item_new(); break;
      case MenuItem::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(item.label.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        break;
      case MenuItem::Kind::Normal: widget = gtk_menu_item_new_with_label(item.label.c_str()); break;
    }
    gtk_widget_set_sensitive(widget, item.enabled);
    if (item.kind != MenuItem::Kind::Separator) {
      g_object_set_data_full(G_OBJECT(widget), "velto-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(on_tray_item), impl_.get());
      impl_->tray_items.push_back(TrayMenuItem{item.id, widget});
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  impl_->tray_menu = menu;
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return {};
}

void GtkShell::set_menu_item_checked_impl(std::string_view id, bool checked) {
  for (auto& item : impl_->tray_items) {
    if (item.id != id) continue;
    impl_->updating_menu = true;  // setting the mark activates the item; that is not a user's choice
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    impl_->updating_menu = false;
  }
}

void GtkShell::set_menu_item_label_impl(std::string_view id, std::string_view label) {
  for (auto& item : impl_->tray_items) {
    if (item.id == id) gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), std::string(label).c_str());
  }
}

void GtkShell::set_tray_tooltip_impl(std::string_view tooltip) {
  if (impl_->indicator) app_indicator_set_title(impl_->indicator, std::string(tooltip).c_str());
}

}  // namespace velto::linux_shell
