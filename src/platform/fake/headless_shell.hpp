#pragma once
// A Shell without a window system. It keeps every window as a record (options,
// visibility, focus, frame, panel flags), records every event sent to the
// pages and every facility call in order, and lets the caller play the parts
// of the pages, the tray, the shortcut and the main loop: tests and velto-cli
// drive the core through it. Like the real shell it takes window calls on its
// main thread only, and it refuses the others loudly (see OffMainThread).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/shell.hpp"

namespace velto {

class HeadlessShell final : public Shell {
 public:
  struct WindowState {
    WindowOptions options;
    bool visible = false;
    bool focused = false;
    Rect frame;
    bool non_activating = false;
    bool click_through = false;
    std::optional<Rect> shape;
    std::optional<Color> background;
  };
  struct PageEvent {
    std::string event;
    Json payload;
  };

  // What a window, tray or shortcut call from another thread than the main
  // one does besides failing: in both cases it is written to stderr and kept
  // in thread_violations(); Abort (the default) then ends the process, so a
  // test that reaches such a call fails even where the caller ignores the
  // result, as most window steps do.
  enum class OffMainThread : std::uint8_t { Abort, Refuse };

  // The thread that constructs the shell is its main thread; the notional
  // screen windows are centred on is 1920 x 1080.
  HeadlessShell();

  // --- What happened -------------------------------------------------------
  std::optional<WindowState> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;
  std::vector<PageEvent> page_events() const;
  // Every Shell call in order, as "name" or "name argument", e.g.
  // "enable_facility clipboard", "create_window main", "show_window main".
  std::vector<std::string> calls() const;
  std::optional<TrayOptions> tray() const;
  std::vector<std::string> shortcuts() const;
  std::vector<std::string> opened_urls() const;
  std::optional<int> exit_code() const;
  bool restart_requested() const;
  void clear_records();
  void set_off_main_thread(OffMainThread policy);
  // The error of every refused call made off the main thread.
  std::vector<std::string> thread_violations() const;

  // --- Playing the other side ------------------------------------------------
  // A page in `window_label` calls a command: "shell:" built-ins are answered
  // here, every other name goes to the command handler. Waits for the answer
  // at most `timeout`; on the main thread it runs queued main-thread jobs
  // meanwhile (a command's window steps among them).
  std::expected<Json, std::string> invoke(const std::string& window_label, const std::string& command, const Json& args,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // The same without waiting; `reply` is called once, from any thread.
  void invoke_async(const std::string& window_label, const std::string& command, const Json& args, CommandReply reply);
  // A page emits an event (shell:emit).
  void page_emit(const std::string& event, const Json& payload);
  // The user asks to close the window: the window-event handler decides; a
  // window whose close proceeds is destroyed.
  CloseAction request_close(const std::string& label);
  // The user presses a registered shortcut; false when none is registered.
  bool press_shortcut(const std::string& accelerator);
  // A later start of the program hands a request over; false when no
  // handler is set.
  bool receive_instance_message(const std::string& message);
  // The user picks a tray menu item; false when there is no tray.
  bool click_menu_item(const std::string& id);
  // A key event in one of the program's windows (one that holds the
  // keyboard), as the toolkit hands it to the local key monitor; nullopt
  // when no monitor is installed.
  std::optional<TapDecision> press_in_own_window(const InputEvent& event);
  // Panels sized to what they show (as on a Wayland compositor with layer
  // surfaces); off by default, as on X11.
  void set_panels_follow_content(bool follow);
  // The tray host. By default it answers at once, so the work the start
  // leaves until the tray is shown runs at once too; held, that work waits
  // for show_tray() (or for a window call, as in the real shell).
  void hold_tray_host();
  void show_tray();
  // Main-thread jobs queued and not yet run.
  std::size_t queued_jobs() const;
  // Runs the queued main-thread jobs; gives how many ran. On the main thread
  // only (elsewhere it runs none and reports the call like a window call).
  std::size_t run_pending();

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
  bool panels_follow_content_impl() const override;
  void set_background_color_impl(Window& window, Color color) override;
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
  void observe_call(const std::string& call) override;
  void after_tray_jobs_queued() override;
  void report_thread_violation(const std::string& error) override;

 private:
  struct StoredWindow : Window {
    WindowState state;
  };
  // Changes a window's record under the lock.
  template <typename Change>
  void change(Window& window, Change change);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, StoredWindow, std::less<>> windows_;
  std::vector<PageEvent> page_events_;
  std::vector<std::string> calls_;
  std::optional<TrayOptions> tray_;
  std::map<std::string, std::function<void()>, std::less<>> shortcuts_;
  TapCallback local_key_monitor_;
  std::vector<std::string> opened_urls_;
  bool autostart_ = false;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::deque<std::function<void()>> main_jobs_;
  bool tray_host_held_ = false;  // main thread only
  std::atomic<bool> panels_follow_content_{false};
  OffMainThread off_main_thread_ = OffMainThread::Abort;
  std::vector<std::string> thread_violations_;
};

}  // namespace velto
