#pragma once
// The desktop shell the program runs in: windows by label showing the web
// front end, the bridge between pages and native code, tray, global shortcut,
// start at login, URL opening, process control and main-thread dispatch.
// Implementations: GTK 3 + WebKitGTK (src/platform/linux) and the headless
// shell that records what happens (src/platform/fake; tests and velto-cli).
//
// Window geometry is in logical points, top-left screen coordinates.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/desktop.hpp"

namespace velto {

using Json = nlohmann::json;

struct WindowOptions {
  std::string label;
  std::string title;
  std::string page = "index.html";
  double width = 800;
  double height = 600;
  std::optional<Point> position;  // top-left; centred on the screen when absent
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool transparent_titlebar = false;  // title bar shows the window's background colour
  bool transparent = false;           // window and web view
  bool always_on_top = false;
  bool shadow = true;
  bool accept_first_mouse = false;
  bool focus_on_show = true;
};

struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

enum class WindowEventKind : std::uint8_t {
  CloseRequested,
  Destroyed,
  Focused,
  Unfocused,
  Moved,
  Resized,
};
struct WindowEvent {
  std::string label;
  WindowEventKind kind = WindowEventKind::CloseRequested;
};
// What the window-event handler answers for a close request.
enum class CloseAction : std::uint8_t { Proceed, Prevent };
using WindowEventHandler = std::function<CloseAction(const WindowEvent&)>;

// A command call from a page: its window, name and argument object; the reply
// is sent exactly once, from any thread, with a JSON result or an error text.
using CommandReply = std::function<void(std::expected<Json, std::string>)>;
using CommandHandler = std::function<void(const std::string& window_label, const std::string& command,
                                          const Json& args, CommandReply reply)>;
// An event emitted by a page (shell:emit). The shell itself delivers it to
// every page; the handler passes it on to the native listeners only (it must
// not send it to the pages again). Runs on the main thread.
using PageEventHandler = std::function<void(const std::string& event, const Json& payload)>;

struct MenuItem {
  enum class Kind : std::uint8_t { Normal, Check, Separator };
  std::string id;
  std::string label;
  Kind kind = Kind::Normal;
  bool checked = false;
  bool enabled = true;
};
struct TrayOptions {
  std::string icon_name;  // symbolic icon shipped with the program
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::function<void(const std::string& item_id)> on_menu_item;
};

// Shell facilities the start sequence switches on, in this order.
enum class Facility : std::uint8_t {
  OpenUrl,
  Clipboard,
  GlobalShortcut,
  DeepLink,
  Autostart,
  ProcessControl,
  Updater,
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Switches a facility on before the windows are built; a shell that needs
  // no preparation for one answers success.
  virtual std::expected<void, std::string> enable_facility(Facility facility) {
    (void)facility;
    return {};
  }

  // Windows. Operations on a missing window fail with an error text.
  virtual bool window_exists(std::string_view label) = 0;
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) = 0;
  virtual std::expected<void, std::string> show_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus_window(std::string_view label) = 0;
  // Destroying raises no close request.
  virtual std::expected<void, std::string> destroy_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_window_frame(std::string_view label, Rect frame) = 0;
  // A floating panel above normal windows that never takes the keyboard focus.
  virtual std::expected<void, std::string> make_non_activating(std::string_view label) = 0;
  virtual std::expected<void, std::string> set_click_through(std::string_view label, bool ignore) = 0;
  // The part of a transparent window that is drawn (window coordinates, the
  // corners rounded by the radius); none: all of it. Where the screen blends
  // transparent windows with what lies below this changes nothing visible;
  // where it cannot (X11 without a compositor) the rest of the window would
  // cover the applications below with an opaque block.
  virtual std::expected<void, std::string> set_window_shape(std::string_view label, std::optional<Rect> shape,
                                                            double corner_radius) = 0;
  virtual std::expected<void, std::string> set_background_color(std::string_view label, Color color) = 0;

  // Delivers an event to every page (target null: all windows). Callable from
  // any thread; the pages receive it on the main thread, in emission order.
  virtual void emit_to_pages(const std::string& event, const Json& payload) = 0;

  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_command_handler(CommandHandler handler) = 0;
  virtual void set_page_event_handler(PageEventHandler handler) = 0;

  virtual std::expected<void, std::string> create_tray(TrayOptions options) = 0;
  virtual std::expected<void, std::string> set_menu_item_checked(std::string_view id, bool checked) = 0;
  virtual std::expected<void, std::string> set_menu_item_label(std::string_view id, std::string_view label) = 0;

  // A system-wide shortcut, e.g. "Control+Semicolon"; the handler runs on the main thread.
  virtual std::expected<void, std::string> register_global_shortcut(std::string_view accelerator,
                                                                    std::function<void()> handler) = 0;

  virtual std::expected<bool, std::string> autostart_is_enabled() = 0;
  virtual std::expected<void, std::string> autostart_enable() = 0;
  virtual std::expected<void, std::string> autostart_disable() = 0;

  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // Ends the main loop and the process with the code; restart executes the
  // program's own executable again.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;

  // Key events delivered to the program's own windows before their pages see
  // them (key down and modifier changes, in the core's key vocabulary); the
  // monitor runs on the main thread and answers Pass or Swallow. A shell
  // without this facility answers an error.
  virtual std::expected<void, std::string> set_local_key_monitor(TapCallback monitor) {
    (void)monitor;
    return std::unexpected(std::string("Local key monitor is not supported by this shell"));
  }

  // Main-thread dispatch: run_on_main runs the job at once when called on the
  // main thread, else queues it there and returns at once.
  virtual bool is_main_thread() = 0;
  virtual void run_on_main(std::function<void()> job) = 0;

  // Runs the main loop on the calling thread until exit.
  virtual int run_main_loop() = 0;
};

}  // namespace velto
