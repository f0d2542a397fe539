/*
 * Implements the shell without a windowing system: windows, tray, shortcuts and opened links are
 * records behind mutex_ that a test reads back, and methods such as press_shortcut and
 * click_menu_item play the user. Handlers are copied under the mutex and run after it is released,
 * because they may call back into the shell. Work for the main thread waits in main_jobs_ until
 * that thread calls run_pending, directly, from the main loop or while invoke waits. The main loop
 * ends when an exit code is set and the queue is empty.
 */
#include "platform/fake/headless_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/concat.hpp"

namespace velto {
namespace {

constexpr double kScreenWidth = 1920;
constexpr double kScreenHeight = 1080;

}  // namespace

HeadlessShell::HeadlessShell() = default;

// --- hooks: windows -----------------------------------------------------------

template <typename Change>
void HeadlessShell::change(Window& window, Change change) {
  std::lock_guard lock(mutex_);
  // Runs under the mutex, so the change must not call a method that locks it. The window must be
  // one this shell created, since the cast is unchecked.
  change(static_cast<StoredWindow&>(window).state);
}

Shell::Window* HeadlessShell::find_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

std::expected<void, std::string> HeadlessShell::create_window_impl(const WindowOptions& options) {
  StoredWindow stored;
  WindowState& state = stored.state;
  state.options = options;
  state.visible = options.visible;
  // A window created hidden starts without focus, whatever focus_on_show says.
  state.focused = options.visible && options.focus_on_show;
  // Without a position the window is centred on the imagined screen: 400 by 300 lands at (760,
  // 390).
  const Point origin =
      options.position.value_or(Point{(kScreenWidth - options.width) / 2, (kScreenHeight - options.height) / 2});
  state.frame = Rect{origin.x, origin.y, options.width, options.height};
  std::lock_guard lock(mutex_);
  windows_.emplace(options.label, std::move(stored));
  return {};
}

void HeadlessShell::show_window_impl(Window& window) {
  change(window, [](WindowState& w) { w.visible = true; });
}

void HeadlessShell::hide_window_impl(Window& window) {
  change(window, [](WindowState& w) {
    w.visible = false;
    // Showing the window again does not bring the focus back; that takes focus_window_impl.
    w.focused = false;
  });
}

void HeadlessShell::focus_window_impl(Window& window) {
  std::lock_guard lock(mutex_);
  // Clearing the others first leaves at most one window focused after this call, and none when the
  // target is non-activating.
  for (auto& [label, other] : windows_) other.state.focused = false;
  WindowState& state = static_cast<StoredWindow&>(window).state;
  state.focused = !state.non_activating;
}

void HeadlessShell::destroy_window_impl(Window& window) {
  std::lock_guard lock(mutex_);
  // A copy, because the label is stored inside the element that erase destroys.
  const std::string label = static_cast<StoredWindow&>(window).state.options.label;
  windows_.erase(label);
}

void HeadlessShell::set_window_frame_impl(Window& window, Rect frame) {
  change(window, [frame](WindowState& w) { w.frame = frame; });
}

void HeadlessShell::make_non_activating_impl(Window& window) {
  change(window, [](WindowState& w) {
    w.non_activating = true;
    w.focused = false;
  });
}

void HeadlessShell::set_click_through_impl(Window& window, bool ignore) {
  change(window, [ignore](WindowState& w) { w.click_through = ignore; });
}

void HeadlessShell::set_window_shape_impl(Window& window, std::optional<Rect> shape, double) {
  change(window, [shape](WindowState& w) { w.shape = shape; });
}

void HeadlessShell::set_background_color_impl(Window& window, Color color) {
  change(window, [color](WindowState& w) { w.background = color; });
}

// A scale of 1: device pixels are points; the page fills the whole frame.
Shell::WindowPixels HeadlessShell::window_pixels(Window& window) {
  std::lock_guard lock(mutex_);
  const Rect& f = static_cast<StoredWindow&>(window).state.frame;
  // The cast truncates toward zero, so half is added away from it: 10.5 becomes 11, -10.5 becomes
  // -11 and -0.4 becomes 0.
  const auto px = [](double v) { return static_cast<int>(v + (v < 0 ? -0.5 : 0.5)); };
  return WindowPixels{1, px(f.x), px(f.y), px(f.width), px(f.height), px(f.width), px(f.height)};
}

// --- hooks: pages, tray, facilities ---------------------------------------------

void HeadlessShell::emit_to_pages_impl(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  page_events_.push_back(PageEvent{event, payload});
}

std::expected<void, std::string> HeadlessShell::create_tray_impl(TrayOptions options) {
  std::lock_guard lock(mutex_);
  tray_ = std::move(options);
  return {};
}

void HeadlessShell::set_menu_item_checked_impl(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  // Needs create_tray_impl to have run, as the menu lives in tray_. An unknown id changes nothing.
  for (MenuItem& item : tray_->menu) {
    if (item.id == id) item.checked = checked;
  }
}

void HeadlessShell::set_menu_item_label_impl(std::string_view id, std::string_view label) {
  std::lock_guard lock(mutex_);
  for (MenuItem& item : tray_->menu) {
    if (item.id == id) item.label = std::string(label);
  }
}

void HeadlessShell::set_tray_tooltip_impl(std::string_view tooltip) {
  std::lock_guard lock(mutex_);
  tray_->tooltip = std::string(tooltip);
}

std::expected<void, std::string> HeadlessShell::register_global_shortcut_impl(std::string_view accelerator,
                                                                              std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (shortcuts_.find(accelerator) != shortcuts_.end()) {
    return std::unexpected(concat("Shortcut already registered: ", accelerator));
  }
  shortcuts_.emplace(std::string(accelerator), std::move(handler));
  return {};
}

std::expected<bool, std::string> HeadlessShell::autostart_is_enabled_impl() {
  std::lock_guard lock(mutex_);
  return autostart_;
}

std::expected<void, std::string> HeadlessShell::autostart_enable_impl() {
  std::lock_guard lock(mutex_);
  autostart_ = true;
  return {};
}

std::expected<void, std::string> HeadlessShell::autostart_disable_impl() {
  std::lock_guard lock(mutex_);
  autostart_ = false;
  return {};
}

std::expected<void, std::string> HeadlessShell::open_url_impl(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_urls_.push_back(url);
  return {};
}

void HeadlessShell::exit_impl(int code) {
  std::lock_guard lock(mutex_);
  // Stops nothing by itself: it wakes the main loop, which first finishes the queued jobs and then
  // returns the code.
  exit_code_ = code;
  wake_.notify_all();
}

void HeadlessShell::restart_impl() {
  std::lock_guard lock(mutex_);
  restart_ = true;
  // The main loop sees a restart as an exit with code 0; restart_requested tells the two apart.
  exit_code_ = 0;
  wake_.notify_all();
}

void HeadlessShell::observe_call(const std::string& call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
}

void HeadlessShell::report_thread_violation(const std::string& error) {
  std::fprintf(stderr, "[shell] %s\n", error.c_str());
  OffMainThread policy;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the policy is applied, so under a policy other than Abort a test can read it
    // from thread_violations.
    thread_violations_.push_back(error);
    policy = off_main_thread_;
  }
  if (policy == OffMainThread::Abort) {
    std::fprintf(stderr,
                 "[shell] The headless shell aborts on a call off its main thread; the window step "
                 "must go through run_on_main\n");
    // abort need not flush open streams, so the explanation is pushed out first.
    std::fflush(stderr);
    std::abort();
  }
}

// --- main thread ---------------------------------------------------------------

void HeadlessShell::post_to_main(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Queued even when the caller is on the main thread, so the job runs at a later turn of
  // run_pending, in order of posting.
  main_jobs_.push_back(std::move(job));
  wake_.notify_all();
}

std::size_t HeadlessShell::run_pending() {
  if (!is_main_thread()) {
    report_thread_violation("run_pending: refused, called off the main thread");
    return 0;
  }
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // Checked afresh each round, so jobs queued by running jobs are run and counted too; a job
      // that keeps reposting itself would keep this from returning.
      if (main_jobs_.empty()) return ran;
      job = std::move(main_jobs_.front());
      main_jobs_.pop_front();
    }
    // Run unlocked, so the job may use windows or post further jobs.
    job();
    ++ran;
  }
}

std::size_t HeadlessShell::queued_jobs() const {
  std::lock_guard lock(mutex_);
  return main_jobs_.size();
}

int HeadlessShell::run_main_loop_impl() {
  for (;;) {
    run_pending();
    std::unique_lock lock(mutex_);
    // Tests the state under the mutex, so a job or exit that came after run_pending is noticed
    // without waiting for another wake.
    wake_.wait(lock, [this] { return exit_code_.has_value() || !main_jobs_.empty(); });
    // An exit code with jobs left sends the loop round once more, so they run before it returns.
    if (exit_code_ && main_jobs_.empty()) return *exit_code_;
  }
}

// --- what happened -------------------------------------------------------------

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second.state;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, stored] : windows_) labels.push_back(label);
  return labels;
}

std::vector<HeadlessShell::PageEvent> HeadlessShell::page_events() const {
  std::lock_guard lock(mutex_);
  return page_events_;
}

std::vector<std::string> HeadlessShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<TrayOptions> HeadlessShell::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

std::vector<std::string> HeadlessShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& [name, handler] : shortcuts_) names.push_back(name);
  return names;
}

std::vector<std::string> HeadlessShell::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_urls_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

bool HeadlessShell::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

void HeadlessShell::clear_records() {
  std::lock_guard lock(mutex_);
  // Windows, tray, shortcuts, exit code and thread violations survive this.
  page_events_.clear();
  calls_.clear();
  opened_urls_.clear();
}

void HeadlessShell::set_off_main_thread(OffMainThread policy) {
  std::lock_guard lock(mutex_);
  off_main_thread_ = policy;
}

std::vector<std::string> HeadlessShell::thread_violations() const {
  std::lock_guard lock(mutex_);
  return thread_violations_;
}

// --- playing the other side ------------------------------------------------------

void HeadlessShell::invoke_async(const std::string& window_label, const std::string& command, const Json& args,
                                 CommandReply reply) {
  handle_page_call(window_label, command, args, std::move(reply));
}

std::expected<Json, std::string> HeadlessShell::invoke(const std::string& window_label, const std::string& command,
                                                       const Json& args, std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<Json, std::string>> answer;
  };
  // Shared with the reply, which may come after the timeout, when this call's frame is gone.
  auto slot = std::make_shared<Slot>();
  invoke_async(window_label, command, args, [slot](std::expected<Json, std::string> answer) {
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
    }
    slot->ready.notify_all();
  });
  // The main thread keeps serving its queue while it waits: an asynchronous
  // command's worker may be waiting for a window step to run here.
  const bool serve = is_main_thread();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Served before the slot is locked: a job run here may deliver the answer, which takes the
    // same mutex.
    if (serve) run_pending();
    std::unique_lock lock(slot->mutex);
    // Looked at before the deadline, so an answer already there counts even with a timeout of
    // zero.
    if (slot->answer) return std::move(*slot->answer);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(concat("No answer to ", command, " within ", timeout.count(), " ms"));
    }
    // Short slices, because a job posted to the main queue signals wake_ and not this condition; a
    // longer wait would hold up a worker that needs it.
    slot->ready.wait_for(lock, std::chrono::milliseconds(5));
  }
}

void HeadlessShell::page_emit(const std::string& event, const Json& payload) { emit_from_page(event, payload); }

bool HeadlessShell::receive_instance_message(const std::string& message) { return deliver_instance_message(message); }

CloseAction HeadlessShell::request_close(const std::string& label) {
  // An unknown window has nothing to ask, so no event is delivered.
  if (!window(label)) return CloseAction::Proceed;
  const CloseAction action = deliver_window_event(label, WindowEventKind::CloseRequested);
  if (action == CloseAction::Proceed) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  return action;
}

bool HeadlessShell::press_shortcut(const std::string& accelerator) {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = shortcuts_.find(accelerator);
    if (it == shortcuts_.end()) return false;
    // Copied out so the handler can call the shell again, which locks the same mutex.
    handler = it->second;
  }
  handler();
  return true;
}

std::optional<TapDecision> HeadlessShell::press_in_own_window(const InputEvent& event) {
  TapCallback monitor;
  {
    std::lock_guard lock(mutex_);
    monitor = local_key_monitor_;
  }
  // nullopt means no monitor is set, as opposed to Pass, which is a monitor's own answer.
  if (!monitor) return std::nullopt;
  return monitor(event);
}

std::expected<void, std::string> HeadlessShell::set_local_key_monitor_impl(TapCallback monitor) {
  // observe_call locks the mutex itself, so it has to come before the guard below.
  observe_call("set_local_key_monitor");
  std::lock_guard lock(mutex_);
  local_key_monitor_ = std::move(monitor);
  return {};
}

bool HeadlessShell::click_menu_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    // False means there is no tray; an id that matches no item still reaches the handler and gives
    // true.
    if (!tray_) return false;
    handler = tray_->on_menu_item;
  }
  if (handler) handler(id);
  return true;
}

void HeadlessShell::hold_tray_host() { tray_host_held_ = true; }

void HeadlessShell::set_panels_follow_content(bool follow) { panels_follow_content_ = follow; }
bool HeadlessShell::panels_follow_content_impl() const { return panels_follow_content_; }

void HeadlessShell::show_tray() {
  // Cleared first, so jobs queued while the held ones run are not held back in turn.
  tray_host_held_ = false;
  run_after_tray_jobs();
}

void HeadlessShell::after_tray_jobs_queued() {
  // While the host is held the jobs stay queued until show_tray.
  if (!tray_host_held_) run_after_tray_jobs();
}

}  // namespace velto
