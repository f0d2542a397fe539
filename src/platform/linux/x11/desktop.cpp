#include "platform/linux/x11/desktop.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/linux/atspi/accessible_text.hpp"
#include "platform/linux/atspi/toolkit_setting.hpp"
#include "platform/linux/x11/clipboard.hpp"
#include "platform/linux/x11/event_tap.hpp"
#include "platform/linux/x11/input_state.hpp"
#include "platform/linux/x11/keystrokes.hpp"
#include "platform/linux/x11/selection_watch.hpp"
#include "platform/linux/x11/windows.hpp"

namespace velto {
namespace {

class X11Desktop final : public Desktop {
 public:
  explicit X11Desktop(const X11DesktopOptions& options)
      : input_(std::make_shared<x11::InputState>()),
        clipboard_(options.display_name,
                   {.xclip = options.xclip,
                    .read_timeout = options.clipboard_timeout,
                    .write_timeout = options.clipboard_timeout,
                    .snapshot_budget = options.clipboard_timeout + options.clipboard_timeout / 2}),
        primary_(options.display_name,
                 {.xclip = options.xclip,
                  .selection = "primary",
                  .read_timeout = options.clipboard_timeout,
                  .write_timeout = options.clipboard_timeout}),
        keys_(options.display_name, input_),
        windows_(options.display_name, options.own_wm_class, options.activation_bound),
        tap_(options.display_name, input_),
        selections_(options.display_name),
        accessibility_({.run_own_main_loop = options.run_own_main_loop}),
        display_name_(options.display_name),
        scale_(std::max(1, options.window_scale)),
        session_(options.session) {
    // On a Wayland session this desktop is an X11 client of XWayland.
    session_.through_xwayland = session_.kind == SessionKind::Wayland;
  }

  ~X11Desktop() override { tap_.stop(); }

  DesktopSession session() const override { return session_; }

  std::optional<std::string> read_clipboard_text() override { return clipboard_.read_text(); }
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override {
    return clipboard_.write_text(text);
  }
  // None when the owner did not answer (or offered nothing readable): the
  // flows then leave the clipboard to it rather than lose what it holds.
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override {
    auto snapshot = clipboard_.snapshot();
    if (snapshot->state == x11::ClipboardSnapshotData::State::Unreadable) return nullptr;
    return snapshot;
  }
  void keep_clipboard_after_exit() override { clipboard_.hand_over(); }
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override {
    const auto* saved = dynamic_cast<const x11::ClipboardSnapshotData*>(&snapshot);
    if (!saved) return std::unexpected("Failed to restore the clipboard: not a saved X11 clipboard");
    return clipboard_.restore(*saved);
  }
  std::optional<std::string> read_primary_text() override { return primary_.read_text(); }
  std::expected<void, std::string> write_primary_text(const std::string& text) override {
    return primary_.write_text(text);
  }
  bool frontmost_app_holds_primary() override { return windows_.belongs_to_active_app(primary_.owner()); }

  std::uint64_t selection_changes(SelectionKind kind) override { return selections_.changes(kind); }
  bool wait_for_selection_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    return selections_.wait_for_change(kind, seen, bound);
  }

  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override {
    return keys_.post(key, modifiers, down);
  }

  std::optional<AppIdentity> frontmost_app() override { return windows_.frontmost_app(); }
  void activate_app(const AppIdentity& app) override { windows_.activate_app(app); }

  AxAnswer<AxElement> focused_element() override { return accessibility_.focused_element(); }
  AxAnswer<std::string> selected_text(const AxElement& element) override {
    return accessibility_.selected_text(element);
  }
  AxAnswer<std::string> text_value(const AxElement& element) override {
    return accessibility_.text_value(element);
  }
  AxAnswer<TextRange> selected_range(const AxElement& element) override {
    return accessibility_.selected_range(element);
  }
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) override {
    return accessibility_.bounds_for_range(element, range);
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
  AxAnswer<Point> element_position(const AxElement& element) override { return accessibility_.position(element); }
  AxAnswer<Size> element_size(const AxElement& element) override { return accessibility_.size(element); }
  bool accessibility_trusted() override {
    return accessibility_.bus_enabled() && keys_.available() &&
           x11::EventTap::xinput2_available(display_name_);
  }
  AccessibilityStatus accessibility_status() override {
    return {.bus_reachable = accessibility_.bus_reachable(),
            .bus_enabled = accessibility_.bus_enabled(),
            .toolkit_setting = toolkit_accessibility::read(),
            .keys_injectable = keys_.available(),
            .input_watchable = x11::EventTap::xinput2_available(display_name_)};
  }
  void request_accessibility() override {
    accessibility_.enable();
    if (toolkit_accessibility::read() == false) toolkit_accessibility::enable();
  }

  std::expected<Point, std::string> mouse_location() override {
    auto location = windows_.mouse_location();
    if (!location) return location;
    return to_points(*location);
  }
  std::vector<Screen> screens() override {
    std::vector<Screen> screens = windows_.screens();
    for (Screen& screen : screens) {
      screen.frame = to_points(screen.frame);
      screen.visible_frame = to_points(screen.visible_frame);
    }
    return screens;
  }

  std::expected<void, std::string> run_event_tap(TapCallback callback) override {
    if (scale_ == 1) return tap_.run(std::move(callback));
    return tap_.run([this, callback = std::move(callback)](const InputEvent& event) {
      InputEvent in_points = event;
      in_points.location = to_points(event.location);
      return callback(in_points);
    });
  }
  void set_key_swallowing(bool enabled) override { tap_.set_swallowing(enabled); }

 private:
  std::shared_ptr<x11::InputState> input_;
  x11::XclipClipboard clipboard_;
  x11::XclipClipboard primary_;
  x11::KeyInjector keys_;
  x11::WindowSystem windows_;
  x11::EventTap tap_;
  x11::SelectionWatch selections_;
  atspi::Accessibility accessibility_;
  std::string display_name_;
  double scale_;
  DesktopSession session_;

  Point to_points(Point p) const { return {p.x / scale_, p.y / scale_}; }
  Rect to_points(Rect r) const { return {r.x / scale_, r.y / scale_, r.width / scale_, r.height / scale_}; }
};

}  // namespace

std::unique_ptr<Desktop> make_x11_desktop(const X11DesktopOptions& options) {
  return std::make_unique<X11Desktop>(options);
}

}  // namespace velto
