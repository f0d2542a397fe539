#pragma once
// The desktop shell the program runs in: windows by label showing the web
// front end, the bridge between pages and native code, tray, global shortcut,
// start at login, URL opening, process control and main-thread dispatch.
// Implementations: GTK 3 + WebKitGTK (src/platform/linux) and the headless
// shell that records what happens (src/platform/fake; tests and velto-cli).
//
// Shell is the base class of both: its public methods are not virtual. They
// hold what the two must do alike — the page protocol (the "shell:" built-in
// commands, their argument checks, replies sent exactly once), window lookup
// with one error text, the menu item checks, and the rule that windows, tray
// and shortcut are touched on the main thread only — and reach the toolkit
// through the small protected hooks a backend implements.
//
// Window geometry is in logical points, top-left screen coordinates.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/geometry.hpp"
#include "base/input_tap.hpp"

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
// (The shell guarantees "exactly once": a second answer is dropped, and a
// call whose every reply copy is dropped unanswered gets an error answer.)
using CommandReply = std::function<void(std::expected<Json, std::string>)>;
using CommandHandler = std::function<void(const std::string& window_label, const std::string& command, const Json& args,
                                          CommandReply reply)>;
// An event emitted by a page (shell:emit). The shell itself delivers it to
// every page; the handler passes it on to the native listeners only (it must
// not send it to the pages again). Runs on the main thread.
using PageEventHandler = std::function<void(const std::string& event, const Json& payload)>;
// A request a later start of the program handed to this running instance
// (the single-instance channel). Runs on the main thread.
using InstanceMessageHandler = std::function<void(const std::string& message)>;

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

// The one error text of a window operation on a label no window has.
std::string no_window_error(std::string_view label);

class Shell {
 public:
  // What a backend keeps for one window derives from this; the window hooks
  // receive the backend's own record, found by find_window.
  struct Window {
    virtual ~Window() = default;
  };

  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  virtual ~Shell() = default;

  // Switches a facility on before the windows are built; a shell that needs
  // no preparation for one answers success.
  std::expected<void, std::string> enable_facility(Facility facility);

  // Windows, on the main thread only: from any other thread an operation is
  // refused with an error (and the backend reports it). Operations on a
  // missing window fail with no_window_error.
  bool window_exists(std::string_view label);
  std::expected<void, std::string> create_window(const WindowOptions& options);
  std::expected<void, std::string> show_window(std::string_view label);
  std::expected<void, std::string> hide_window(std::string_view label);
  std::expected<void, std::string> focus_window(std::string_view label);
  // Destroying raises no close request.
  std::expected<void, std::string> destroy_window(std::string_view label);
  std::expected<void, std::string> set_window_frame(std::string_view label, Rect frame);
  // A floating panel above normal windows that never takes the keyboard focus.
  std::expected<void, std::string> make_non_activating(std::string_view label);
  std::expected<void, std::string> set_click_through(std::string_view label, bool ignore);
  // The part of a transparent window that is drawn (window coordinates, the
  // corners rounded by the radius); none: all of it. Where the screen blends
  // transparent windows with what lies below this changes nothing visible;
  // where it cannot (X11 without a compositor) the rest of the window would
  // cover the applications below with an opaque block.
  std::expected<void, std::string> set_window_shape(std::string_view label, std::optional<Rect> shape,
                                                    double corner_radius);
  std::expected<void, std::string> set_background_color(std::string_view label, Color color);
  // Whether a transparent panel is best sized to what it shows, each time
  // that changes, rather than kept at its largest size and shaped: true where
  // the panels are surfaces the compositor places and blends by itself
  // (Wayland layer surfaces). There a web view keeps showing, in the part of
  // its page now left transparent, what it drew there before.
  bool panels_follow_content() const { return panels_follow_content_impl(); }

  // Delivers an event to every page (target null: all windows). Callable from
  // any thread; the pages receive it on the main thread, in emission order.
  void emit_to_pages(const std::string& event, const Json& payload);

  void set_window_event_handler(WindowEventHandler handler);
  void set_command_handler(CommandHandler handler);
  void set_page_event_handler(PageEventHandler handler);
  void set_instance_message_handler(InstanceMessageHandler handler);

  // Tray and shortcut, on the main thread only (as windows).
  std::expected<void, std::string> create_tray(TrayOptions options);
  std::expected<void, std::string> set_menu_item_checked(std::string_view id, bool checked);
  std::expected<void, std::string> set_menu_item_label(std::string_view id, std::string_view label);
  // Changes the tray's tooltip (what the session lacks changed since the start).
  std::expected<void, std::string> set_tray_tooltip(std::string_view tooltip);
  // A system-wide shortcut, e.g. "Control+Semicolon"; the handler runs on the main thread.
  std::expected<void, std::string> register_global_shortcut(std::string_view accelerator,
                                                            std::function<void()> handler);

  std::expected<bool, std::string> autostart_is_enabled();
  std::expected<void, std::string> autostart_enable();
  std::expected<void, std::string> autostart_disable();

  // Web addresses only (http, https, mailto): a page must not be able to start
  // arbitrary scheme handlers (file:, custom schemes) on the user's machine.
  std::expected<void, std::string> open_url(const std::string& url);

  // Ends the main loop and the process with the code; restart executes the
  // program's own executable again.
  void exit(int code);
  void restart();

  // Key events delivered to the program's own windows before their pages see
  // them (key down and modifier changes, in the core's key vocabulary); the
  // monitor runs on the main thread and answers Pass or Swallow. A shell
  // without this facility answers an error.
  std::expected<void, std::string> set_local_key_monitor(TapCallback monitor);

  // Main-thread dispatch. The main thread is the one that constructed the
  // shell. run_on_main runs the job at once when called on the main thread,
  // else queues it there and returns at once.
  bool is_main_thread() const;
  void run_on_main(std::function<void()> job);
  // Runs the job on the main thread and gives its result: at once on the main
  // thread; from another thread the caller blocks until the main thread has
  // run it. The main thread must not itself be waiting for that caller (the
  // program's main loop never waits for workers; the headless shell runs
  // queued jobs while it waits for an answer). A job the main thread drops
  // without running it (the shell goes away) answers an error.
  template <typename Job>
  std::invoke_result_t<Job&> run_on_main_and_wait(Job job);

  // Runs the main loop on the calling thread until exit.
  int run_main_loop();

  // Work the start leaves until its tray is on screen (the web views, its
  // slowest part). The backend runs the jobs, in order, on the main thread
  // once the tray is shown or a bound has passed; any window call on the main
  // thread runs them first, so no caller ever finds a window of the start
  // missing (and a backend that holds them delivers no event to the pages
  // before running them). Called on the main thread (elsewhere the job is
  // queued there).
  void after_tray_shown(std::function<void()> job);

 protected:
  Shell();

  // Pixel geometry of a window for the page's built-ins, in device pixels.
  struct WindowPixels {
    int scale_factor = 1;
    int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
    int inner_width = 0, inner_height = 0;
  };

  // --- For the backend: the page side -----------------------------------------
  // A page in the window called a command. "shell:" built-ins are answered
  // here, every other name goes to the command handler; `reply` (the
  // backend's way back to the page) is called exactly once, from any thread.
  void handle_page_call(const std::string& window_label, const std::string& command, const Json& args,
                        CommandReply reply);
  // A page emitted an event: every page gets it, then the page event handler.
  void emit_from_page(const std::string& event, const Json& payload);
  // Hands a later start's request to the instance-message handler; false
  // when there is none (the start sequence has not set it yet).
  bool deliver_instance_message(const std::string& message);
  // Hands a window event to the window-event handler; Proceed when there is none.
  CloseAction deliver_window_event(const std::string& label, WindowEventKind kind);

  // The tray is shown (or the backend waited long enough): runs the jobs
  // handed to after_tray_shown, in order. Main thread only.
  void run_after_tray_jobs();

  // --- Hooks -----------------------------------------------------------------
  // A job went to after_tray_shown: the backend arms whatever runs
  // run_after_tray_jobs. A shell with no tray host to wait for runs them at once.
  virtual void after_tray_jobs_queued() { run_after_tray_jobs(); }
  // Windows. The shell checked the thread and found the window before a hook
  // runs; create_window_impl runs for a new, non-empty label only.
  virtual Window* find_window(std::string_view label) = 0;
  virtual std::expected<void, std::string> create_window_impl(const WindowOptions& options) = 0;
  virtual void show_window_impl(Window& window) = 0;
  virtual void hide_window_impl(Window& window) = 0;
  virtual void focus_window_impl(Window& window) = 0;
  virtual void destroy_window_impl(Window& window) = 0;
  virtual void set_window_frame_impl(Window& window, Rect frame) = 0;
  virtual void make_non_activating_impl(Window& window) = 0;
  virtual void set_click_through_impl(Window& window, bool ignore) = 0;
  virtual void set_window_shape_impl(Window& window, std::optional<Rect> shape, double corner_radius) = 0;
  virtual void set_background_color_impl(Window& window, Color color) = 0;
  virtual bool panels_follow_content_impl() const { return false; }
  virtual WindowPixels window_pixels(Window& window) = 0;
  // Pages: called from any thread, delivered on the main thread in order.
  virtual void emit_to_pages_impl(const std::string& event, const Json& payload) = 0;
  // Tray: the shell checked that the tray exists once and that the item exists
  // (and is a check item, for the mark).
  virtual std::expected<void, std::string> create_tray_impl(TrayOptions options) = 0;
  virtual void set_menu_item_checked_impl(std::string_view id, bool checked) = 0;
  virtual void set_menu_item_label_impl(std::string_view id, std::string_view label) = 0;
  virtual void set_tray_tooltip_impl(std::string_view tooltip) = 0;
  virtual std::expected<void, std::string> register_global_shortcut_impl(std::string_view accelerator,
                                                                         std::function<void()> handler) = 0;
  virtual std::expected<void, std::string> enable_facility_impl(Facility facility);
  virtual std::expected<bool, std::string> autostart_is_enabled_impl() = 0;
  virtual std::expected<void, std::string> autostart_enable_impl() = 0;
  virtual std::expected<void, std::string> autostart_disable_impl() = 0;
  // A web address that passed the scheme check.
  virtual std::expected<void, std::string> open_url_impl(const std::string& url) = 0;
  virtual std::expected<void, std::string> set_local_key_monitor_impl(TapCallback monitor);
  virtual void exit_impl(int code) = 0;
  virtual void restart_impl() = 0;
  // Queues a job for the main thread (called from other threads only).
  virtual void post_to_main(std::function<void()> job) = 0;
  virtual int run_main_loop_impl() = 0;
  // Every public call, as "name" or "name argument", before it runs (a
  // recording backend keeps them).
  virtual void observe_call(const std::string& call) { (void)call; }
  // A main-thread-only operation was called from another thread; the call
  // is refused with `error`. The backend makes it loud.
  virtual void report_thread_violation(const std::string& error) = 0;

 private:
  struct TrayItem {
    std::string id;
    bool check = false;
  };
  std::expected<void, std::string> require_main_thread(std::string_view call);
  template <typename Change>
  std::expected<void, std::string> with_window(std::string_view call, std::string_view label, Change change);
  std::expected<Json, std::string> builtin(const std::string& window_label, const std::string& command,
                                           const Json& args);
  std::expected<const TrayItem*, std::string> tray_item(std::string_view id);

  const std::thread::id main_thread_;
  std::mutex handlers_mutex_;
  WindowEventHandler window_event_handler_;
  CommandHandler command_handler_;
  PageEventHandler page_event_handler_;
  InstanceMessageHandler instance_message_handler_;
  std::optional<std::vector<TrayItem>> tray_;           // set once a tray was built
  std::vector<std::function<void()>> after_tray_jobs_;  // main thread only
};

template <typename Job>
std::invoke_result_t<Job&> Shell::run_on_main_and_wait(Job job) {
  using Result = std::invoke_result_t<Job&>;
  static_assert(std::is_constructible_v<Result, std::unexpected<std::string>>,
                "the job answers std::expected<T, std::string>");
  if (is_main_thread()) return job();
  struct Answer {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result> result;
    void give(Result value) {
      std::lock_guard lock(mutex);
      if (!result) result.emplace(std::move(value));
      ready.notify_all();
    }
  };
  // The queued job owns the ticket alone: when the job is destroyed without
  // having run (the queue went away), the ticket answers for it.
  struct Ticket {
    std::shared_ptr<Answer> answer;
    ~Ticket() { answer->give(std::unexpected(std::string("The main thread ended before the window step ran"))); }
  };
  auto answer = std::make_shared<Answer>();
  auto ticket = std::make_shared<Ticket>();
  ticket->answer = answer;
  post_to_main([ticket = std::move(ticket), job = std::move(job)]() mutable { ticket->answer->give(job()); });
  std::unique_lock lock(answer->mutex);
  answer->ready.wait(lock, [&] { return answer->result.has_value(); });
  return std::move(*answer->result);
}

}  // namespace velto
