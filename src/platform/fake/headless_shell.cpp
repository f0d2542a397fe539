#include "platform/fake/headless_shell.hpp"

#include <memory>

#include "app/commands.hpp"
#include "base/concat.hpp"
#include "velto/build_config.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

constexpr double kScreenWidth = 1920;
constexpr double kScreenHeight = 1080;

std::expected<Json, std::string> as_json(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

std::string no_window(std::string_view label) { return concat("Window not found: ", label); }

}  // namespace

const char* facility_name(Facility facility) {
  switch (facility) {
    case Facility::OpenUrl: return "open_url";
    case Facility::Clipboard: return "clipboard";
    case Facility::GlobalShortcut: return "global_shortcut";
    case Facility::DeepLink: return "deep_link";
    case Facility::Autostart: return "autostart";
    case Facility::ProcessControl: return "process_control";
    case Facility::Updater: return "updater";
  }
  return "unknown";
}

HeadlessShell::HeadlessShell() : main_thread_(std::this_thread::get_id()) {}

void HeadlessShell::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::expected<void, std::string> HeadlessShell::enable_facility(Facility facility) {
  record(concat("enable_facility ", facility_name(facility)));
  return {};
}

bool HeadlessShell::window_exists(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::expected<void, std::string> HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("create_window ", options.label));
  if (windows_.find(options.label) != windows_.end()) {
    return std::unexpected(concat("A window with the label ", options.label, " already exists"));
  }
  WindowState state;
  state.options = options;
  state.visible = options.visible;
  state.focused = options.visible && options.focus_on_show;
  const Point origin = options.position.value_or(
      Point{(kScreenWidth - options.width) / 2, (kScreenHeight - options.height) / 2});
  state.frame = Rect{origin.x, origin.y, options.width, options.height};
  windows_.emplace(options.label, std::move(state));
  return {};
}

std::expected<void, std::string> HeadlessShell::with_window(std::string_view call, std::string_view label,
                                                            const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat(call, " ", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  change(it->second);
  return {};
}

std::expected<void, std::string> HeadlessShell::show_window(std::string_view label) {
  return with_window("show_window", label, [](WindowState& w) { w.visible = true; });
}

std::expected<void, std::string> HeadlessShell::hide_window(std::string_view label) {
  return with_window("hide_window", label, [](WindowState& w) {
    w.visible = false;
    w.focused = false;
  });
}

std::expected<void, std::string> HeadlessShell::focus_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("focus_window ", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  for (auto& [other, state] : windows_) state.focused = false;
  it->second.focused = !it->second.non_activating;
  return {};
}

std::expected<void, std::string> HeadlessShell::destroy_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("destroy_window ", label));
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(no_window(label));
  windows_.erase(it);
  return {};
}

std::expected<void, std::string> HeadlessShell::set_window_frame(std::string_view label, Rect frame) {
  return with_window("set_window_frame", label, [frame](WindowState& w) { w.frame = frame; });
}

std::expected<void, std::string> HeadlessShell::make_non_activating(std::string_view label) {
  return with_window("make_non_activating", label, [](WindowState& w) {
    w.non_activating = true;
    w.focused = false;
  });
}

std::expected<void, std::string> HeadlessShell::set_click_through(std::string_view label, bool ignore) {
  return with_window(ignore ? "set_click_through" : "clear_click_through", label,
                     [ignore](WindowState& w) { w.click_through = ignore; });
}

std::expected<void, std::string> HeadlessShell::set_window_shape(std::string_view label,
                                                                std::optional<Rect> shape, double) {
  return with_window("set_window_shape", label, [shape](WindowState& w) { w.shape = shape; });
}

std::expected<void, std::string> HeadlessShell::set_background_color(std::string_view label, Color color) {
  return with_window("set_background_color", label, [color](WindowState& w) { w.background = color; });
}

void HeadlessShell::emit_to_pages(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  page_events_.push_back(PageEvent{event, payload});
}

void HeadlessShell::set_window_event_handler(WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_window_event_handler");
  window_event_handler_ = std::move(handler);
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_command_handler");
  command_handler_ = std::move(handler);
}

void HeadlessShell::set_page_event_handler(PageEventHandler handler) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("set_page_event_handler");
  page_event_handler_ = std::move(handler);
}

std::expected<void, std::string> HeadlessShell::create_tray(TrayOptions options) {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("create_tray");
  if (tray_) return std::unexpected(std::string("The tray already exists"));
  tray_ = std::move(options);
  return {};
}

std::expected<void, std::string> HeadlessShell::set_menu_item_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("set_menu_item_checked ", id, " ", checked));
  if (!tray_) return std::unexpected(std::string("There is no tray"));
  for (MenuItem& item : tray_->menu) {
    if (item.id == id) {
      item.checked = checked;
      return {};
    }
  }
  return std::unexpected(concat("Menu item not found: ", id));
}

std::expected<void, std::string> HeadlessShell::set_menu_item_label(std::string_view id, std::string_view label) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("set_menu_item_label ", id, " ", label));
  if (!tray_) return std::unexpected(std::string("There is no tray"));
  for (MenuItem& item : tray_->menu) {
    if (item.id == id) {
      item.label = std::string(label);
      return {};
    }
  }
  return std::unexpected(concat("Menu item not found: ", id));
}

std::expected<void, std::string> HeadlessShell::register_global_shortcut(std::string_view accelerator,
                                                                         std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("register_global_shortcut ", accelerator));
  if (shortcuts_.find(accelerator) != shortcuts_.end()) {
    return std::unexpected(concat("Shortcut already registered: ", accelerator));
  }
  shortcuts_.emplace(std::string(accelerator), std::move(handler));
  return {};
}

std::expected<bool, std::string> HeadlessShell::autostart_is_enabled() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("autostart_is_enabled");
  return autostart_;
}

std::expected<void, std::string> HeadlessShell::autostart_enable() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("autostart_enable");
  autostart_ = true;
  return {};
}

std::expected<void, std::string> HeadlessShell::autostart_disable() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("autostart_disable");
  autostart_ = false;
  return {};
}

std::expected<void, std::string> HeadlessShell::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("open_url ", url));
  opened_urls_.push_back(url);
  return {};
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mutex_);
  calls_.push_back(concat("exit ", code));
  exit_code_ = code;
  wake_.notify_all();
}

void HeadlessShell::restart() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("restart");
  restart_ = true;
  exit_code_ = 0;
  wake_.notify_all();
}

bool HeadlessShell::is_main_thread() { return std::this_thread::get_id() == main_thread_; }

void HeadlessShell::run_on_main(std::function<void()> job) {
  if (is_main_thread()) {
    job();
    return;
  }
  std::lock_guard lock(mutex_);
  main_jobs_.push_back(std::move(job));
  wake_.notify_all();
}

std::size_t HeadlessShell::run_pending() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (main_jobs_.empty()) return ran;
      job = std::move(main_jobs_.front());
      main_jobs_.pop_front();
    }
    job();
    ++ran;
  }
}

int HeadlessShell::run_main_loop() {
  for (;;) {
    run_pending();
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return exit_code_.has_value() || !main_jobs_.empty(); });
    if (exit_code_ && main_jobs_.empty()) return *exit_code_;
  }
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, state] : windows_) labels.push_back(label);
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
  page_events_.clear();
  calls_.clear();
  opened_urls_.clear();
}

std::expected<Json, std::string> HeadlessShell::builtin(const std::string& window_label, const std::string& command,
                                                        const Json& args) {
  const auto string_arg = [&](const char* key) -> std::optional<std::string> {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (command == command::shell::emit) {
    auto event = string_arg("event");
    if (!event) return std::unexpected(std::string("shell:emit needs a string 'event'"));
    page_emit(*event, args.value("payload", Json()));
    return Json(nullptr);
  }
  if (command == command::shell::app_version) return Json(std::string(build_config::kVersion));
  if (command == command::shell::autostart_is_enabled) {
    auto enabled = autostart_is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  if (command == command::shell::autostart_enable) return as_json(autostart_enable());
  if (command == command::shell::autostart_disable) return as_json(autostart_disable());
  if (command == command::shell::open_url) {
    auto url = string_arg("url");
    if (!url) return std::unexpected(std::string("shell:open_url needs a string 'url'"));
    return as_json(open_url(*url));
  }
  auto state = window(window_label);
  if (command == command::shell::window_scale_factor) return Json(1.0);
  if (!state) return std::unexpected(no_window(window_label));
  if (command == command::shell::window_outer_position) return Json{{"x", state->frame.x}, {"y", state->frame.y}};
  if (command == command::shell::window_outer_size || command == command::shell::window_inner_size) {
    return Json{{"height", state->frame.height}, {"width", state->frame.width}};
  }
  return std::unexpected(unknown_command_error(command));
}

void HeadlessShell::invoke_async(const std::string& window_label, const std::string& command, const Json& args,
                                 CommandReply reply) {
  if (command.starts_with("shell:")) {
    reply(builtin(window_label, command, args));
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = command_handler_;
  }
  if (!handler) {
    reply(std::unexpected(unknown_command_error(command)));
    return;
  }
  handler(window_label, command, args, std::move(reply));
}

std::expected<Json, std::string> HeadlessShell::invoke(const std::string& window_label, const std::string& command,
                                                       const Json& args, std::chrono::milliseconds timeout) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<std::expected<Json, std::string>> answer;
  };
  auto slot = std::make_shared<Slot>();
  invoke_async(window_label, command, args, [this, slot](std::expected<Json, std::string> answer) {
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
    }
    slot->ready.notify_all();
    // Wake a caller that waits in run_main_loop-style polling below.
    std::lock_guard lock(mutex_);
    wake_.notify_all();
  });
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_pending();
    {
      std::unique_lock lock(slot->mutex);
      if (slot->answer) return std::move(*slot->answer);
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(concat("No answer to ", command, " within ", timeout.count(), " ms"));
      }
      slot->ready.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
}

void HeadlessShell::page_emit(const std::string& event, const Json& payload) {
  PageEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(concat("page_emit ", event));
    handler = page_event_handler_;
  }
  // The shell delivers a page's event to every page; the handler takes it to
  // the native listeners.
  emit_to_pages(event, payload);
  if (handler) handler(event, payload);
}

CloseAction HeadlessShell::request_close(const std::string& label) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (windows_.find(label) == windows_.end()) return CloseAction::Proceed;
    handler = window_event_handler_;
  }
  const CloseAction action =
      handler ? handler(WindowEvent{label, WindowEventKind::CloseRequested}) : CloseAction::Proceed;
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
    handler = it->second;
  }
  handler();
  return true;
}

bool HeadlessShell::click_menu_item(const std::string& id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(mutex_);
    if (!tray_) return false;
    handler = tray_->on_menu_item;
  }
  if (handler) handler(id);
  return true;
}

}  // namespace velto
