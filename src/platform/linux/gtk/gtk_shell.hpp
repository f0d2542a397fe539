#pragma once
// The Shell on GTK 3 and WebKitGTK 4.1, an X11 client or (in a Wayland
// session whose compositor offers layer surfaces) a native Wayland one:
// windows by label, each a GtkWindow holding one WebKitWebView that loads the
// embedded front end from the program's own URL scheme; the page bridge; the
// tray (StatusNotifierItem through libayatana-appindicator3, the same on
// both); a global shortcut grabbed on the X11 root window (X11 only: on
// Wayland the desktop's shortcuts portal and the instance commands are the
// triggers); XDG autostart; one running instance per session (GApplication on
// D-Bus), which also receives deep links handed over by later launches.
//
// On Wayland a non-activating window (the preview panels) is a layer surface
// (gtk-layer-shell) in the overlay layer, placed by margins from the corner
// of the monitor that holds its point. A Wayland client never sees other
// clients' keys, so while such a panel is shown it takes the keyboard
// (exclusive keyboard interactivity) and its keys go to the local key
// monitor; hidden, it gives the keyboard back to the application that had it.
//
// This header includes no toolkit header, so the program's start (run.cpp)
// can build the shell without seeing GTK. The implementation is split by
// section: gtk_shell.cpp (start, process, main loop, shortcut),
// gtk_shell_windows.cpp, gtk_shell_looks.cpp (shapes, click-through,
// colours), gtk_shell_pages.cpp (page scheme, navigation and the
// page bridge), gtk_shell_tray.cpp and gtk_shell_instance.cpp (single
// instance, deep links); gtk_shell_internal.hpp holds what they share.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/shell.hpp"
#include "platform/linux/gtk/embedded_assets.hpp"

namespace velto::linux_shell {

// The URL scheme the pages are served from, and their origin.
inline constexpr std::string_view kPageScheme = "velto";
inline constexpr std::string_view kPageOrigin = "velto://localhost";

struct GtkShellOptions {
  std::span<const EmbeddedAsset> assets;      // served at velto://localhost/...
  std::span<const EmbeddedAsset> icons;       // tray icons, by file name "/NAME.png"
  std::optional<std::string> dev_server_url;  // e.g. "http://localhost:1420": pages load from there
  std::string application_id;                 // D-Bus name of the single instance; empty: no single instance
  std::vector<std::string> arguments;         // command-line arguments (deep links among them)
  // The session is a Wayland one (detect_desktop_session): the shell becomes
  // a native Wayland client when the compositor answers and offers layer
  // surfaces (wlroots compositors, KDE). A compositor without them (GNOME)
  // keeps the shell on its X11 server (XWayland), where the panels can be
  // placed; with no X11 server there either, the shell is a native client
  // whose panels are plain windows. False: X11 only.
  bool wayland = false;
  // The session is a Wayland one and the shell may end up an X11 client of
  // its compositor's XWayland (GNOME), which sees no key of the compositor's
  // native applications: there a panel that waits for Return or Escape takes
  // the keyboard while it is shown, as a layer surface does, and gives it
  // back as it hides. No effect on a native Wayland shell or an X11 session.
  bool panels_take_keyboard = false;
};

// The GDK backends the shell allows, in order: "x11" outside a Wayland
// session or when its compositor does not answer; "wayland,x11" when the
// compositor offers layer surfaces; otherwise X11 through the compositor's
// X server when there is one, else "wayland" (plain windows for the panels).
std::string_view shell_backends(bool wayland_session, bool compositor_reachable, bool compositor_has_layer_shell,
                                bool x11_display);

class GtkShell final : public Shell {
 public:
  // Connects to the display (see GtkShellOptions::wayland). Fails with a
  // message that says what is needed when there is none.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(GtkShellOptions options);
  ~GtkShell() override;

  // True when another instance already runs: the arguments were handed to it
  // and this process should end.
  bool handed_over() const;
  // True when the shell is a native Wayland client (not on X11 nor XWayland).
  bool native_wayland() const;
  // Addresses (deep links) passed to this instance, at start or by a later
  // launch. Runs on the main thread.
  void set_deep_link_handler(std::function<void(const std::string& url)> handler);

  struct Impl;

 protected:
  Window* find_window(std::string_view label) override;
  std::expected<void, std::string> create_window_impl(const WindowOptions& options) override;
  void show_window_impl(Window& window) override;
  void hide_window_impl(Window& window) override;
  void focus_window_impl(Window& window) override;
  void destroy_window_impl(Window& window) override;
  void set_window_frame_impl(Window& window, Rect frame) override;
  void make_non_activating_impl(Window& window) override;
  void set_click_through_impl(Window& window, bool ignore) override;
  void set_window_shape_impl(Window& window, std::optional<Rect> shape, double corner_radius) override;
  void set_background_color_impl(Window& window, Color color) override;
  bool panels_follow_content_impl() const override;
  WindowPixels window_pixels(Window& window) override;
  void emit_to_pages_impl(const std::string& event, const Json& payload) override;
  std::expected<void, std::string> create_tray_impl(TrayOptions options) override;
  void set_menu_item_checked_impl(std::string_view id, bool checked) override;
  void set_menu_item_label_impl(std::string_view id, std::string_view label) override;
  void set_tray_tooltip_impl(std::string_view tooltip) override;
  std::expected<void, std::string> register_global_shortcut_impl(std::string_view accelerator,
                                                                 std::function<void()> handler) override;
  std::expected<bool, std::string> autostart_is_enabled_impl() override;
  std::expected<void, std::string> autostart_enable_impl() override;
  std::expected<void, std::string> autostart_disable_impl() override;
  std::expected<void, std::string> open_url_impl(const std::string& url) override;
  std::expected<void, std::string> set_local_key_monitor_impl(TapCallback monitor) override;
  void exit_impl(int code) override;
  void restart_impl() override;
  void post_to_main(std::function<void()> job) override;
  int run_main_loop_impl() override;
  void after_tray_jobs_queued() override;
  void report_thread_violation(const std::string& error) override;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velto::linux_shell
