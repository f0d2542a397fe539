#pragma once
// What the GTK shell's files share: the shell's state (GtkShell::Impl), the
// record of one window, and the signal handlers one section connects and
// another defines. Includes the toolkit; only the shell's own files use it.
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include "platform/linux/gtk/global_shortcut.hpp"
#include "platform/linux/gtk/gtk_shell.hpp"
#include "platform/linux/gtk/page_bridge.hpp"

namespace velto::linux_shell {

// One window: a GtkWindow with its web view.
struct WindowEntry : Shell::Window {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // owned (one ref)
  GtkCssProvider* css = nullptr;                // owned
  GtkWidget* header = nullptr;
  bool click_through = false;
  std::optional<Rect> shape;  // the drawn part on screens that cannot blend
  double shape_radius = 0;
  bool committed = false;            // the page's document exists; events can be delivered
  std::vector<std::string> pending;  // event scripts waiting for the document
  guint show_source = 0;             // deferred first show
  guint activation_check = 0;        // the second look at a focus request
  bool layer = false;                // a layer surface (Wayland panels)
  bool takes_keyboard = false;       // an X11 panel on XWayland that is focused while shown
  std::optional<Rect> frame;         // the place asked for (a layer surface's margins come from it)
  int last_x = INT_MIN, last_y = INT_MIN, last_w = -1, last_h = -1;
};

struct TrayMenuItem {
  std::string id;
  GtkWidget* widget = nullptr;
};

struct GtkShell::Impl {
  GtkShell* owner = nullptr;  // set as soon as the shell exists
  GtkShellOptions options;
  GtkApplication* app = nullptr;
  bool x11 = false;                   // the display is an X11 one (also XWayland's)
  bool wayland = false;               // a native Wayland client
  bool layer_shell = false;           // ...whose compositor makes the panels layer surfaces
  bool panels_take_keyboard = false;  // an X11 client of a Wayland compositor's XWayland
  bool handed_over = false;
  std::string page_origin;              // velto://localhost or the development server
  WebKitWebContext* context = nullptr;  // made with the first window (web_context())
  WebKitSettings* settings = nullptr;
  std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> windows;
  std::function<void(const std::string&)> deep_link_handler;
  std::vector<std::string> early_deep_links;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  std::vector<TrayMenuItem> tray_items;
  bool tray_shown = false;      // the status notifier host answered (either way)
  guint after_tray_source = 0;  // runs the work the start left until the tray is shown
  std::function<void(const std::string&)> on_menu_item;
  bool updating_menu = false;
  TapCallback local_key_monitor;
  // The event the display delivered, while the toolkit dispatches it: a key
  // event that is not it is one a web view handed back (see on_key).
  GdkEvent* display_event = nullptr;
  GMainLoop* loop = nullptr;
  bool exit_requested = false;
  int exit_code = 0;
  std::string executable;
  std::vector<std::string> argv;

  ~Impl();
  WindowEntry* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  std::string page_url(const std::string& page) const;
  bool is_own_url(std::string_view url) const;
  // The web context and settings every view shares, made on first use: the
  // start has its tray on screen before it pays for them.
  WebKitWebContext* web_context();
  // Runs the work left until the tray is shown after delay_ms (replacing an
  // earlier schedule).
  void run_after_tray_jobs_in(guint delay_ms);
  void run_after_tray_jobs() { owner->run_after_tray_jobs(); }
  // Runs the job on the main thread: at once there, else queued.
  void on_main(std::function<void()> job) { owner->run_on_main(std::move(job)); }

  // Pages (gtk_shell_pages.cpp).
  void evaluate(WindowEntry& entry, const std::string& script);
  void broadcast(const std::string& event, const Json& payload);
  void handle_call(WindowEntry& entry, const PageCall& call, CommandReply reply) {
    owner->handle_page_call(entry.label, call.command, call.args, std::move(reply));
  }
  void open_external(const std::string& url);

  // Windows (gtk_shell_windows.cpp).
  CloseAction window_event(const std::string& label, WindowEventKind kind) {
    return owner->deliver_window_event(label, kind);
  }
  // Shows and hides a window; a layer surface takes the keyboard while shown.
  void show(WindowEntry& entry);
  void hide(WindowEntry& entry);
  // How a window takes clicks and where it is cut (gtk_shell_looks.cpp).
  void apply_input_shape(WindowEntry& entry);
  void apply_window_shape(WindowEntry& entry);

  // Single instance (gtk_shell_instance.cpp): registers the application name;
  // false when another instance runs and the arguments were handed to it.
  bool claim_single_instance();
  void handle_deep_link(const std::string& url);
  // A later start's request (the "instance-message" action): to the shell's
  // instance-message handler.
  void handle_instance_message(const std::string& message);
};

// The page scheme and the page side of each web view (gtk_shell_pages.cpp):
// serves velto://localhost from the embedded assets; gives a new window its
// content manager (the bootstrap script and the message handler of the page
// bridge) before its view exists; connects the view's navigation and load
// signals once it does.
void serve_page_request(WebKitURISchemeRequest* request, gpointer impl);
void add_page_bridge(WindowEntry& entry);
void connect_navigation(WindowEntry& entry);

}  // namespace velto::linux_shell
