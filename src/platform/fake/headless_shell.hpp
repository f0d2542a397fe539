#pragma once
// A Shell without a window system. It keeps every window as a record (options,
// visibility, focus, frame, panel flags), records every event sent to the
// pages and every facility call in order, and lets the caller play the parts
// of the pages, the tray, the shortcut and the main loop: tests and velto-cli
// drive the core through it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

  // The thread that constructs the shell is its main thread; the notional
  // screen windows are centred on is 1920 x 1080.
  HeadlessShell();

  // --- Shell -------------------------------------------------------------
  std::expected<void, std::string> enable_facility(Facility facility) override;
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
  void exit(int code) override;
  void restart() override;
  bool is_main_thread() override;
  void run_on_main(std::function<void()> job) override;
  int run_main_loop() override;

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

  // --- Playing the other side ------------------------------------------------
  // A page in `window_label` calls a command: "shell:" built-ins are answered
  // here, every other name goes to the command handler. Waits for the answer
  // (running main-thread jobs meanwhile) at most `timeout`.
  std::expected<Json, std::string> invoke(const std::string& window_label, const std::string& command,
                                          const Json& args,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(90));
  // The same without waiting; `reply` is called once, from any thread.
  void invoke_async(const std::string& window_label, const std::string& command, const Json& args,
                    CommandReply reply);
  // A page emits an event (shell:emit).
  void page_emit(const std::string& event, const Json& payload);
  // The user asks to close the window: the window-event handler decides; a
  // window whose close proceeds is destroyed.
  CloseAction request_close(const std::string& label);
  // The user presses a registered shortcut; false when none is registered.
  bool press_shortcut(const std::string& accelerator);
  // The user picks a tray menu item; false when there is no tray.
  bool click_menu_item(const std::string& id);
  // Runs the queued main-thread jobs on the calling thread; gives how many ran.
  std::size_t run_pending();

 private:
  void record(std::string call);
  std::expected<Json, std::string> builtin(const std::string& window_label, const std::string& command,
                                           const Json& args);
  std::expected<void, std::string> with_window(std::string_view call, std::string_view label,
                                               const std::function<void(WindowState&)>& change);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::thread::id main_thread_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::vector<PageEvent> page_events_;
  std::vector<std::string> calls_;
  std::optional<TrayOptions> tray_;
  std::map<std::string, std::function<void()>, std::less<>> shortcuts_;
  std::vector<std::string> opened_urls_;
  bool autostart_ = false;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::deque<std::function<void()>> main_jobs_;
  WindowEventHandler window_event_handler_;
  CommandHandler command_handler_;
  PageEventHandler page_event_handler_;
};

const char* facility_name(Facility facility);

}  // namespace velto
