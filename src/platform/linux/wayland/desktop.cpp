#include "platform/linux/wayland/desktop.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/linux/atspi/accessible_text.hpp"
#include "platform/linux/sway/ipc.hpp"
#include "platform/linux/atspi/toolkit_setting.hpp"
#include "platform/linux/wayland/data_control.hpp"
#include "platform/linux/wayland/virtual_keyboard.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;

constexpr char kNoEventTap[] =
    "Wayland shows no program the keys typed into other applications, so the double tap of Alt cannot be "
    "watched here. Bind a desktop shortcut to `velto --inline`, or switch on \"Double tap in Wayland apps\" "
    "in the settings (it reads the keyboards in /dev/input)";

// How often the primary selection's watcher looks at its stop flag.
constexpr auto kWatchStep = 200ms;

void add_missing(DesktopSession& session, const char* name) {
  if (std::ranges::find(session.missing, name) == session.missing.end()) session.missing.emplace_back(name);
}

std::optional<std::int64_t> parse_con_id(const std::string& text) {
  std::int64_t id = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size() || id <= 0) return std::nullopt;
  return id;
}

bool contains(const Rect& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

Rect to_rect(const sway::Rect& r) { return {double(r.x), double(r.y), double(r.width), double(r.height)}; }

class WaylandDesktop final : public Desktop {
 public:
  explicit WaylandDesktop(const WaylandDesktopOptions& options)
      : selections_(options.display_name,
                    {.wl_copy = options.wl_copy,
                     .read_timeout = options.clipboard_timeout,
                     .write_timeout = options.clipboard_timeout,
                     .snapshot_budget = options.clipboard_timeout + options.clipboard_timeout / 2}),
        keyboard_(options.display_name, options.keymap),
        accessibility_({.run_own_main_loop = options.run_own_main_loop}),
        activation_bound_(options.activation_bound),
        session_(options.session) {
    auto socket = options.sway_socket.empty() ? sway::socket_from_environment()
                                              : std::expected<std::string, std::string>(options.sway_socket);
    if (socket) {
      if (auto client = sway::Client::connect(*socket, options.ipc_timeout)) {
        sway_.emplace(std::move(*client));
      } else {
        std::fprintf(stderr, "[Windows] %s\n", client.error().c_str());
      }
    } else {
      std::fprintf(stderr, "[Windows] %s\n", socket.error().c_str());
    }
    if (!sway_) {
      std::fprintf(stderr,
                   "[Windows] Without sway's IPC the focused window is unknown: the window typed in is not "
                   "focused again, and the panel is not placed at the text\n");
    }
    session_.kind = SessionKind::Wayland;
    session_.through_xwayland = false;  // a native client: the notice and the pages say what that lacks
    // No tap here: the keys of other applications never reach this process.
    add_missing(session_, kMissingGlobalTrigger);
    const bool typing = keyboard_.available();
    if (typing) {
      std::erase(session_.missing, kMissingNativeTyping);
    } else {
      add_missing(session_, kMissingNativeTyping);
    }
    if (!selections_.available(SelectionKind::Clipboard)) add_missing(session_, kMissingClipboardAccess);
    if (!sway_) add_missing(session_, kMissingWindowFocus);
    if (!typing && !accessibility_.bus_reachable()) add_missing(session_, kMissingTextAccess);
    if (sway_ && selections_.available(SelectionKind::Primary)) {
      primary_watch_ = std::thread([this] { watch_primary(); });
    }
  }

  ~WaylandDesktop() override {
    stopping_ = true;
    if (primary_watch_.joinable()) primary_watch_.join();
  }

  DesktopSession session() const override { return session_; }

  std::optional<std::string> read_clipboard_text() override { return selections_.read_text(); }
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override {
    return selections_.write_text(text);
  }
  // None when the owner did not answer (or offered nothing readable): the
  // flows then leave the clipboard to it rather than lose what it holds.
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override {
    auto snapshot = selections_.snapshot();
    if (snapshot->state == wl::ClipboardSnapshotData::State::Unreadable) return nullptr;
    return snapshot;
  }
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override {
    const auto* saved = dynamic_cast<const wl::ClipboardSnapshotData*>(&snapshot);
    if (!saved) return std::unexpected("Failed to restore the clipboard: not a saved Wayland clipboard");
    return selections_.restore(*saved);
  }
  void keep_clipboard_after_exit() override { selections_.hand_over(); }
  std::optional<std::string> read_primary_text() override { return selections_.read_text(SelectionKind::Primary); }
  std::expected<void, std::string> write_primary_text(const std::string& text) override {
    {
      std::lock_guard lock(primary_mutex_);
      ++primary_writes_;
    }
    const std::uint64_t before = selections_.changes(SelectionKind::Primary);
    auto written = selections_.write_text(text, SelectionKind::Primary);
    // The compositor announces the new owner a moment later: that change is
    // this process's own, not the focused window's.
    if (written) selections_.wait_for_change(SelectionKind::Primary, before, 500ms);
    std::lock_guard lock(primary_mutex_);
    --primary_writes_;
    if (written) primary_owner_ = {selections_.changes(SelectionKind::Primary), {}, true};
    return written;
  }
  // Data-control does not name the selection's owner. Wayland lets only the
  // client with the keyboard focus set the primary selection (besides
  // data-control clients such as this one or a clipboard manager), so the
  // owner is taken to be the application whose window had the focus when the
  // selection last changed hands (the watcher records it as it happens): it
  // holds the primary when that is the frontmost application now (the same
  // process, or the same window when the process is not told).
  bool frontmost_app_holds_primary() override {
    if (!primary_watch_.joinable()) return false;
    const std::uint64_t now = selections_.changes(SelectionKind::Primary);
    PrimaryOwner owner;
    {
      std::lock_guard lock(primary_mutex_);
      owner = primary_owner_;
    }
    if (owner.change < now) {
      // The watcher has not come to this change yet.
      attribute_primary_change(now);
      std::lock_guard lock(primary_mutex_);
      owner = primary_owner_;
    }
    if (owner.change == 0 || owner.ours || !owner.window) return false;
    auto front = focused_window();
    if (!front || front->pid == ::getpid()) return false;
    if (front->pid != 0 && owner.window->pid != 0) return front->pid == owner.window->pid;
    return front->con_id == owner.window->con_id;
  }

  std::uint64_t selection_changes(SelectionKind kind) override { return selections_.changes(kind); }
  bool wait_for_selection_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    return selections_.wait_for_change(kind, seen, bound);
  }

  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override {
    return keyboard_.post(key, modifiers, down);
  }

  // The focused view: its container id activates it again; its app_id (the
  // X11 class of an Xwayland view) names the application.
  std::optional<AppIdentity> frontmost_app() override {
    auto window = focused_window();
    if (!window || window->pid == ::getpid()) return std::nullopt;  // this program's own windows
    return AppIdentity{std::to_string(window->con_id), window->app_id};
  }
  void activate_app(const AppIdentity& app) override {
    const auto con_id = parse_con_id(app.id);
    if (!con_id) {
      std::fprintf(stderr, "[Focus] \"%s\" (%s) is no window of this session; focus left as it is\n",
                   app.id.c_str(), app.name.c_str());
      return;
    }
    {
      std::lock_guard lock(sway_mutex_);
      if (!sway_) return;
      auto focused = sway_->focus_window(*con_id);
      if (!focused) {
        std::fprintf(stderr, "[Focus] Window %s (%s) was not focused: %s\n", app.id.c_str(), app.name.c_str(),
                     focused.error().c_str());
        return;
      }
    }
    // sway answers once it moved the focus; the tree says when it shows it.
    const auto deadline = std::chrono::steady_clock::now() + activation_bound_;
    for (;;) {
      if (auto window = focused_window(); window && window->con_id == *con_id) return;
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(5ms);
    }
    std::fprintf(stderr, "[Focus] Window %s (%s) was not focused within %lld ms\n", app.id.c_str(),
                 app.name.c_str(), static_cast<long long>(activation_bound_.count()));
  }

  AxAnswer<AxElement> focused_element() override { return accessibility_.focused_element(); }
  AxAnswer<std::string> selected_text(const AxElement& element) override {
    return accessibility_.selected_text(element);
  }
  AxAnswer<std::string> text_value(const AxElement& element) override { return accessibility_.text_value(element); }
  AxAnswer<TextRange> selected_range(const AxElement& element) override {
    return accessibility_.selected_range(element);
  }
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) override {
    auto bounds = accessibility_.bounds_for_range(element, range);
    if (!bounds) return bounds;
    auto origin = window_origin(element);
    if (!origin) return std::unexpected(origin.error());
    return Rect{bounds->x + origin->x, bounds->y + origin->y, bounds->width, bounds->height};
  }
  AxAnswer<bool> text_is_editable(const AxElement& element) override {
    return accessibility_.text_is_editable(element);
  }
  AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) override {
    return accessibility_.text_in_range(element, range);
  }
  std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                            const std::string& text) override {
    return accessibility_.replace_text(element, range, text);
  }
  AxAnswer<Point> element_position(const AxElement& element) override {
    auto position = accessibility_.position(element);
    if (!position) return position;
    auto origin = window_origin(element);
    if (!origin) return std::unexpected(origin.error());
    return Point{position->x + origin->x, position->y + origin->y};
  }
  AxAnswer<Size> element_size(const AxElement& element) override { return accessibility_.size(element); }

  // Watching the keys of other applications is no condition here: Wayland
  // never allows it, and a desktop shortcut starts the flows instead.
  bool accessibility_trusted() override { return accessibility_.bus_enabled() && keyboard_.available(); }
  AccessibilityStatus accessibility_status() override {
    return {.bus_reachable = accessibility_.bus_reachable(),
            .bus_enabled = accessibility_.bus_enabled(),
            .toolkit_setting = toolkit_accessibility::read(),
            .keys_injectable = keyboard_.available(),
            .input_watchable = false};
  }
  void request_accessibility() override {
    accessibility_.enable();
    if (toolkit_accessibility::read() == false) toolkit_accessibility::enable();
  }

  // A Wayland client is never told where the pointer is: the fixed place
  // documented in base/desktop.hpp stands in for it.
  bool pointer_is_known() override { return false; }
  std::expected<Point, std::string> mouse_location() override {
    const std::vector<Screen> all = screens();
    if (all.empty()) return std::unexpected(std::string("sway reports no active output"));
    const Screen* screen = &all.front();
    if (auto window = focused_window()) {
      const double x = window->rect.x + window->rect.width / 2.0, y = window->rect.y + window->rect.height / 2.0;
      for (const Screen& candidate : all) {
        if (contains(candidate.frame, x, y)) {
          screen = &candidate;
          break;
        }
      }
    }
    const Rect& area = screen->visible_frame;
    // The last row of pixels, so the point is on this output and no other.
    return Point{area.x + area.width / 2.0, area.y + area.height - 1};
  }
  // The active outputs, the one at the layout's origin first (the program's
  // coordinates start at the primary screen's corner); each visible frame is
  // the output without what bars reserve (its visible workspace's area).
  std::vector<Screen> screens() override {
    std::lock_guard lock(sway_mutex_);
    if (!sway_) return {};
    auto outputs = sway_->outputs();
    if (!outputs) {
      std::fprintf(stderr, "[Screens] %s\n", outputs.error().c_str());
      return {};
    }
    auto workspaces = sway_->workspaces();
    std::vector<Screen> screens;
    for (const sway::Output& output : *outputs) {
      if (!output.active || output.rect.width <= 0 || output.rect.height <= 0) continue;
      Screen screen{to_rect(output.rect), to_rect(output.rect)};
      if (workspaces) {
        for (const sway::Workspace& workspace : *workspaces) {
          if (workspace.visible && workspace.output == output.name && workspace.rect.width > 0 &&
              workspace.rect.height > 0) {
            screen.visible_frame = to_rect(workspace.rect);
          }
        }
      }
      screens.push_back(screen);
    }
    std::ranges::stable_partition(screens, [](const Screen& s) { return s.frame.x == 0 && s.frame.y == 0; });
    return screens;
  }

  std::expected<void, std::string> run_event_tap(TapCallback) override { return std::unexpected(kNoEventTap); }
  // No tap runs, so no key is ever held back and there is nothing to grab.
  void set_key_swallowing(bool) override {}

 private:
  struct PrimaryOwner {
    std::uint64_t change = 0;             // the selection change it is known for; 0: none yet
    std::optional<sway::Window> window;  // the focused window at that change
    bool ours = false;                    // set by this process
  };

  std::optional<sway::Window> focused_window() {
    std::lock_guard lock(sway_mutex_);
    if (!sway_) return std::nullopt;
    auto window = sway_->focused_window();
    if (!window) {
      std::fprintf(stderr, "[Windows] %s\n", window.error().c_str());
      return std::nullopt;
    }
    return *window;
  }

  // Where the element's own coordinates start on the layout. Native Wayland
  // toolkits (GTK, Qt, Chromium...) cannot know their window's place and
  // answer relative to it: the focused window's place is added, when the
  // element is of that window's process. Xwayland applications answer in X11
  // root coordinates, and Xwayland puts its outputs where the layout has them:
  // nothing to add.
  AxAnswer<Point> window_origin(const AxElement& element) {
    auto window = focused_window();
    if (!window) return std::unexpected(AxError{AxError::kCannotComplete});
    auto pid = accessibility_.process_id(element);
    if (pid && *pid != 0 && window->pid != 0 && *pid != window->pid) {
      // Another application's element: where its window is, is unknown.
      return std::unexpected(AxError{AxError::kCannotComplete});
    }
    if (window->x11) return Point{};
    return Point{double(window->rect.x), double(window->rect.y)};
  }

  // The primary selection's watcher: records which window had the focus each
  // time the selection changed hands.
  void watch_primary() {
    std::uint64_t seen = selections_.changes(SelectionKind::Primary);
    while (!stopping_) {
      if (!selections_.wait_for_change(SelectionKind::Primary, seen, kWatchStep)) continue;
      seen = selections_.changes(SelectionKind::Primary);
      attribute_primary_change(seen);
    }
  }
  void attribute_primary_change(std::uint64_t change) {
    {
      std::lock_guard lock(primary_mutex_);
      if (primary_writes_ > 0 || primary_owner_.change >= change) return;  // this process's own, or known
    }
    auto window = focused_window();
    std::lock_guard lock(primary_mutex_);
    if (primary_writes_ > 0 || primary_owner_.change >= change) return;
    primary_owner_ = {change, std::move(window), false};
  }

  wl::DataControl selections_;
  wl::VirtualKeyboard keyboard_;
  atspi::Accessibility accessibility_;
  std::chrono::milliseconds activation_bound_;
  DesktopSession session_;
  std::mutex sway_mutex_;  // guards sway_ (one request at a time)
  std::optional<sway::Client> sway_;
  std::mutex primary_mutex_;  // guards the two below
  PrimaryOwner primary_owner_;
  int primary_writes_ = 0;  // writes of this process under way
  std::atomic<bool> stopping_{false};
  std::thread primary_watch_;  // last: it uses every member above
};

}  // namespace

std::unique_ptr<Desktop> make_wayland_desktop(const WaylandDesktopOptions& options) {
  return std::make_unique<WaylandDesktop>(options);
}

}  // namespace velto
