#include "base/shell.hpp"

#include <atomic>
#include <cstdio>

#include "base/concat.hpp"
#include "velto/build_config.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

// The page's way back, wrapped so it runs exactly once: later answers are
// dropped, and a call whose every copy of the reply is dropped unanswered (a
// handler that forgot it, a task that ended early) is answered with an error
// instead of leaving the page's promise pending for ever.
CommandReply answer_once(CommandReply reply) {
  struct Once {
    CommandReply reply;
    std::atomic<bool> sent{false};
    ~Once() {
      if (!sent.load()) reply(std::unexpected(std::string("Command ended without an answer")));
    }
  };
  auto once = std::make_shared<Once>();
  once->reply = std::move(reply);
  return [once](std::expected<Json, std::string> result) {
    if (once->sent.exchange(true)) return;  // answered already
    once->reply(std::move(result));
  };
}

std::expected<Json, std::string> as_null(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

bool is_web_address(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:");
}

// The name a facility is recorded under ("open_url", "clipboard", ...).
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

}  // namespace

std::string no_window_error(std::string_view label) { return concat("no window labelled ", label); }

Shell::Shell() : main_thread_(std::this_thread::get_id()) {}

// --- threads -------------------------------------------------------------------

bool Shell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::expected<void, std::string> Shell::require_main_thread(std::string_view call) {
  if (is_main_thread()) return {};
  std::string error = concat(call, ": refused, called off the main thread");
  report_thread_violation(error);
  return std::unexpected(std::move(error));
}

void Shell::run_on_main(std::function<void()> job) {
  if (is_main_thread())
    job();
  else
    post_to_main(std::move(job));
}

int Shell::run_main_loop() { return run_main_loop_impl(); }

void Shell::after_tray_shown(std::function<void()> job) {
  run_on_main([this, job = std::move(job)]() mutable {
    after_tray_jobs_.push_back(std::move(job));
    after_tray_jobs_queued();
  });
}

void Shell::run_after_tray_jobs() {
  // Taken out first: a job's own window calls come back here and find none.
  while (!after_tray_jobs_.empty()) {
    std::vector<std::function<void()>> jobs;
    jobs.swap(after_tray_jobs_);
    for (auto& job : jobs) job();
  }
}

// --- windows -------------------------------------------------------------------

template <typename Change>
std::expected<void, std::string> Shell::with_window(std::string_view call, std::string_view label, Change change) {
  const std::string described = concat(call, " ", label);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  run_after_tray_jobs();
  Window* window = find_window(label);
  if (!window) return std::unexpected(no_window_error(label));
  change(*window);
  return {};
}

bool Shell::window_exists(std::string_view label) {
  if (!require_main_thread(concat("window_exists ", label))) return false;
  run_after_tray_jobs();
  return find_window(label) != nullptr;
}

std::expected<void, std::string> Shell::create_window(const WindowOptions& options) {
  const std::string described = concat("create_window ", options.label);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  run_after_tray_jobs();
  if (find_window(options.label))
    return std::unexpected(concat("a window labelled ", options.label, " already exists"));
  if (options.label.empty()) return std::unexpected(std::string("a window needs a label"));
  return create_window_impl(options);
}

std::expected<void, std::string> Shell::show_window(std::string_view label) {
  return with_window("show_window", label, [this](Window& w) { show_window_impl(w); });
}

std::expected<void, std::string> Shell::hide_window(std::string_view label) {
  return with_window("hide_window", label, [this](Window& w) { hide_window_impl(w); });
}

std::expected<void, std::string> Shell::focus_window(std::string_view label) {
  return with_window("focus_window", label, [this](Window& w) { focus_window_impl(w); });
}

std::expected<void, std::string> Shell::destroy_window(std::string_view label) {
  return with_window("destroy_window", label, [this](Window& w) { destroy_window_impl(w); });
}

std::expected<void, std::string> Shell::set_window_frame(std::string_view label, Rect frame) {
  return with_window("set_window_frame", label, [this, frame](Window& w) { set_window_frame_impl(w, frame); });
}

std::expected<void, std::string> Shell::make_non_activating(std::string_view label) {
  auto done = with_window("make_non_activating", label, [this](Window& w) { make_non_activating_impl(w); });
  if (!done && done.error() == no_window_error(label)) {
    std::fprintf(stderr, "[WindowUtils] Failed to get native window handle: %s\n", done.error().c_str());
  }
  return done;
}

std::expected<void, std::string> Shell::set_click_through(std::string_view label, bool ignore) {
  return with_window(ignore ? "set_click_through" : "clear_click_through", label,
                     [this, ignore](Window& w) { set_click_through_impl(w, ignore); });
}

std::expected<void, std::string> Shell::set_window_shape(std::string_view label, std::optional<Rect> shape,
                                                         double corner_radius) {
  return with_window("set_window_shape", label,
                     [this, shape, corner_radius](Window& w) { set_window_shape_impl(w, shape, corner_radius); });
}

std::expected<void, std::string> Shell::set_background_color(std::string_view label, Color color) {
  return with_window("set_background_color", label, [this, color](Window& w) { set_background_color_impl(w, color); });
}

// --- pages -----------------------------------------------------------------------

void Shell::emit_to_pages(const std::string& event, const Json& payload) { emit_to_pages_impl(event, payload); }

void Shell::set_window_event_handler(WindowEventHandler handler) {
  observe_call("set_window_event_handler");
  std::lock_guard lock(handlers_mutex_);
  window_event_handler_ = std::move(handler);
}

void Shell::set_command_handler(CommandHandler handler) {
  observe_call("set_command_handler");
  std::lock_guard lock(handlers_mutex_);
  command_handler_ = std::move(handler);
}

void Shell::set_page_event_handler(PageEventHandler handler) {
  observe_call("set_page_event_handler");
  std::lock_guard lock(handlers_mutex_);
  page_event_handler_ = std::move(handler);
}

void Shell::set_instance_message_handler(InstanceMessageHandler handler) {
  observe_call("set_instance_message_handler");
  std::lock_guard lock(handlers_mutex_);
  instance_message_handler_ = std::move(handler);
}

bool Shell::deliver_instance_message(const std::string& message) {
  observe_call(concat("instance_message ", message));
  InstanceMessageHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    handler = instance_message_handler_;
  }
  if (!handler) return false;
  handler(message);
  return true;
}

void Shell::emit_from_page(const std::string& event, const Json& payload) {
  observe_call(concat("page_emit ", event));
  PageEventHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    handler = page_event_handler_;
  }
  // The shell delivers a page's event to every page; the handler takes it to
  // the native listeners only.
  emit_to_pages_impl(event, payload);
  if (handler) handler(event, payload);
}

CloseAction Shell::deliver_window_event(const std::string& label, WindowEventKind kind) {
  WindowEventHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    handler = window_event_handler_;
  }
  return handler ? handler(WindowEvent{label, kind}) : CloseAction::Proceed;
}

void Shell::handle_page_call(const std::string& window_label, const std::string& command, const Json& args,
                             CommandReply reply) {
  CommandReply once = answer_once(std::move(reply));
  if (command.starts_with("shell:")) {
    once(builtin(window_label, command, args));
    return;
  }
  CommandHandler handler;
  {
    std::lock_guard lock(handlers_mutex_);
    handler = command_handler_;
  }
  if (!handler) {
    once(std::unexpected(concat("Unknown command: ", command)));
    return;
  }
  handler(window_label, command, args, std::move(once));
}

std::expected<Json, std::string> Shell::builtin(const std::string& window_label, const std::string& command,
                                                const Json& args) {
  const auto string_arg = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
      return std::unexpected(concat("Invalid arguments for ", command, ": \"", key, "\" must be a string"));
    return it->get<std::string>();
  };
  if (command == command::shell::emit) {
    auto event = string_arg("event");
    if (!event) return std::unexpected(event.error());
    emit_from_page(*event, args.contains("payload") ? args["payload"] : Json(nullptr));
    return Json(nullptr);
  }
  if (command == command::shell::app_version) return Json(std::string(build_config::kVersion));
  if (command == command::shell::autostart_is_enabled) {
    auto enabled = autostart_is_enabled();
    if (!enabled) return std::unexpected(enabled.error());
    return Json(*enabled);
  }
  if (command == command::shell::autostart_enable) return as_null(autostart_enable());
  if (command == command::shell::autostart_disable) return as_null(autostart_disable());
  if (command == command::shell::open_url) {
    auto url = string_arg("url");
    if (!url) return std::unexpected(url.error());
    return as_null(open_url(*url));
  }
  const bool about_the_window =
      command == command::shell::window_scale_factor || command == command::shell::window_outer_position ||
      command == command::shell::window_outer_size || command == command::shell::window_inner_size;
  if (!about_the_window) return std::unexpected(concat("Unknown shell command: ", command));
  if (auto on_main = require_main_thread(command); !on_main) return std::unexpected(on_main.error());
  Window* window = find_window(window_label);
  if (!window) return std::unexpected(no_window_error(window_label));
  const WindowPixels pixels = window_pixels(*window);
  if (command == command::shell::window_scale_factor) return Json(pixels.scale_factor);
  if (command == command::shell::window_outer_position) return Json{{"x", pixels.outer_x}, {"y", pixels.outer_y}};
  if (command == command::shell::window_outer_size)
    return Json{{"width", pixels.outer_width}, {"height", pixels.outer_height}};
  return Json{{"width", pixels.inner_width}, {"height", pixels.inner_height}};
}

// --- tray and shortcut -----------------------------------------------------------

std::expected<void, std::string> Shell::create_tray(TrayOptions options) {
  observe_call("create_tray");
  if (auto on_main = require_main_thread("create_tray"); !on_main) return on_main;
  if (tray_) return std::unexpected(std::string("Failed to build tray: the tray exists already"));
  std::vector<TrayItem> items;
  for (const MenuItem& item : options.menu) {
    if (item.kind != MenuItem::Kind::Separator) items.push_back({item.id, item.kind == MenuItem::Kind::Check});
  }
  if (auto built = create_tray_impl(std::move(options)); !built) return built;
  tray_ = std::move(items);
  return {};
}

std::expected<const Shell::TrayItem*, std::string> Shell::tray_item(std::string_view id) {
  if (tray_) {
    for (const TrayItem& item : *tray_) {
      if (item.id == id) return &item;
    }
  }
  return std::unexpected(concat("no menu item ", id));
}

std::expected<void, std::string> Shell::set_menu_item_checked(std::string_view id, bool checked) {
  const std::string described = concat("set_menu_item_checked ", id, " ", checked);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  auto item = tray_item(id);
  if (!item) return std::unexpected(item.error());
  if (!(*item)->check) return std::unexpected(concat("menu item ", id, " is not a check item"));
  set_menu_item_checked_impl(id, checked);
  return {};
}

std::expected<void, std::string> Shell::set_menu_item_label(std::string_view id, std::string_view label) {
  const std::string described = concat("set_menu_item_label ", id, " ", label);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  if (auto item = tray_item(id); !item) return std::unexpected(item.error());
  set_menu_item_label_impl(id, label);
  return {};
}

std::expected<void, std::string> Shell::set_tray_tooltip(std::string_view tooltip) {
  const std::string described = concat("set_tray_tooltip ", tooltip);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  if (!tray_) return std::unexpected(std::string("no tray"));
  set_tray_tooltip_impl(tooltip);
  return {};
}

std::expected<void, std::string> Shell::register_global_shortcut(std::string_view accelerator,
                                                                 std::function<void()> handler) {
  const std::string described = concat("register_global_shortcut ", accelerator);
  observe_call(described);
  if (auto on_main = require_main_thread(described); !on_main) return on_main;
  return register_global_shortcut_impl(accelerator, std::move(handler));
}

// --- facilities --------------------------------------------------------------------

std::expected<void, std::string> Shell::enable_facility(Facility facility) {
  observe_call(concat("enable_facility ", facility_name(facility)));
  return enable_facility_impl(facility);
}

std::expected<void, std::string> Shell::enable_facility_impl(Facility facility) {
  (void)facility;
  return {};
}

std::expected<bool, std::string> Shell::autostart_is_enabled() {
  observe_call("autostart_is_enabled");
  return autostart_is_enabled_impl();
}

std::expected<void, std::string> Shell::autostart_enable() {
  observe_call("autostart_enable");
  return autostart_enable_impl();
}

std::expected<void, std::string> Shell::autostart_disable() {
  observe_call("autostart_disable");
  return autostart_disable_impl();
}

std::expected<void, std::string> Shell::open_url(const std::string& url) {
  observe_call(concat("open_url ", url));
  if (!is_web_address(url))
    return std::unexpected(std::string("Failed to open URL: only http, https and mailto addresses are opened"));
  return open_url_impl(url);
}

std::expected<void, std::string> Shell::set_local_key_monitor(TapCallback monitor) {
  return set_local_key_monitor_impl(std::move(monitor));
}

std::expected<void, std::string> Shell::set_local_key_monitor_impl(TapCallback monitor) {
  (void)monitor;
  return std::unexpected(std::string("Local key monitor is not supported by this shell"));
}

void Shell::exit(int code) {
  observe_call(concat("exit ", code));
  exit_impl(code);
}

void Shell::restart() {
  observe_call("restart");
  restart_impl();
}

}  // namespace velto
