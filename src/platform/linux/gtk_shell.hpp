#pragma once
// The Shell on GTK 3 and WebKitGTK 4.1 (X11): windows by label, each a
// GtkWindow holding one WebKitWebView that loads the embedded front end from
// the program's own URL scheme; the page bridge; the tray (StatusNotifierItem
// through libayatana-appindicator3); a global shortcut grabbed on the X11 root
// window; XDG autostart; one running instance per session (GApplication on
// D-Bus), which also receives deep links handed over by later launches.
//
// This header includes no toolkit header, so the program's start (app/run.cpp)
// can build the shell without seeing GTK.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/shell.hpp"
#include "platform/linux/embedded_assets.hpp"

namespace velto::linux_shell {

// The URL scheme the pages are served from, and their origin.
inline constexpr std::string_view kPageScheme = "velto";
inline constexpr std::string_view kPageOrigin = "velto://localhost";

struct GtkShellOptions {
  std::span<const EmbeddedAsset> assets;           // served at velto://localhost/...
  std::span<const EmbeddedAsset> icons;            // tray icons, by file name "/NAME.png"
  std::optional<std::string> dev_server_url;       // e.g. "http://localhost:1420": pages load from there
  std::string application_id;                      // D-Bus name of the single instance; empty: no single instance
  std::vector<std::string> arguments;              // command-line arguments (deep links among them)
};

class GtkShell final : public Shell {
 public:
  // Connects to the X11 display. Fails with a message that says what is
  // needed when there is no display (or only a Wayland one).
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(GtkShellOptions options);
  ~GtkShell() override;

  // True when another instance already runs: the arguments were handed to it
  // and this process should end.
  bool handed_over() const;
  // Addresses (deep links) passed to this instance, at start or by a later
  // launch. Runs on the main thread.
  void set_deep_link_handler(std::function<void(const std::string& url)> handler);

  // Shell
  bool window_exists(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  std::expected<void, std::string> destroy_window(std::string_view label) override;
  std::expected<void, std::string> set_window_frame(std::string_view label, Rect frame) override;
  std::expected<void, std::string> make_non_activating(std::string_view label) override;
  std::expected<void, std::string> set_click_through(std::string_view label, bool ignore) override;
  std::expected<void, std::string> set_window_shape(std::string_view label, std::optional<Rect> shape,
                                                    double corner_radius) override;
  std::expected<void, std::string> set_background_color(std::string_view label, Color color) override;
  void emit_to_pages(const std::string& event, const Json& payload) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_command_handler(CommandHandler handler) override;
  void set_page_event_handler(PageEventHandler handler) override;
  std::expected<void, std::string> create_tray(TrayOptions options) override;
  std::expected<void, std::string> set_menu_item_checked(std::string_view id, bool checked) override;
  std::expected<void, std::string> set_menu_item_label(std::string_view id, std::string_view label) override;
  std::expected<void, std::string> register_global_shortcut(std::string_view accelerator,
                                                            std::function<void()> handler) override;
  std::expected<bool, std::string> autostart_is_enabled() override;
  std::expected<void, std::string> autostart_enable() override;
  std::expected<void, std::string> autostart_disable() override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::expected<void, std::string> set_local_key_monitor(TapCallback monitor) override;
  void exit(int code) override;
  void restart() override;
  bool is_main_thread() override;
  void run_on_main(std::function<void()> job) override;
  int run_main_loop() override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::linux_shell
