#pragma once
// A desktop that is another desktop in every way but its event tap, which
// reads the keyboards and pointers of /dev/input instead. On a Wayland
// session the program's own tap sees only the keys of X11 applications
// (through XWayland) or none at all (a native Wayland client); the kernel's
// devices carry every key, whoever has the focus. Works over any desktop
// backend, since it only adds the tap.
//
// What it cannot do: hold a key back (the devices are only watched, never
// grabbed), so every decision is Pass; it says so once in the log the first
// time swallowing is asked for. Mouse events carry the inner desktop's
// pointer position (evdev has none). When no keyboard can be read, the inner
// desktop's own tap runs instead and the session reports what is missing.
#include <atomic>
#include <memory>

#include "base/desktop.hpp"
#include "platform/linux/input/evdev_decoder.hpp"
#include "platform/linux/input/evdev_reader.hpp"

namespace velto {

struct EvdevTapOptions {
  evdev::KeymapNames keymap;
  evdev::DeviceAccess access = evdev::system_device_access();
};

class EvdevTapDesktop final : public Desktop {
 public:
  // Opens the devices at once (the log says why when it cannot); the tap
  // starts reading them when the key listener runs it.
  EvdevTapDesktop(std::unique_ptr<Desktop> inner, EvdevTapOptions options);

  // Whether the devices are read (else the inner desktop's tap runs).
  bool reading_devices() const { return reader_ != nullptr; }
  // Ends a running tap (the program never does: its tap runs for the
  // process's life).
  void stop_event_tap();

  DesktopSession session() const override;
  std::expected<void, std::string> run_event_tap(TapCallback callback) override;
  void set_key_swallowing(bool enabled) override;

  std::optional<std::string> read_clipboard_text() override { return inner_->read_clipboard_text(); }
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override {
    return inner_->write_clipboard_text(text);
  }
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override { return inner_->snapshot_clipboard(); }
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override {
    return inner_->restore_clipboard(snapshot);
  }
  std::optional<std::string> read_primary_text() override { return inner_->read_primary_text(); }
  std::expected<void, std::string> write_primary_text(const std::string& text) override {
    return inner_->write_primary_text(text);
  }
  bool frontmost_app_holds_primary() override { return inner_->frontmost_app_holds_primary(); }
  std::uint64_t selection_changes(SelectionKind kind) override { return inner_->selection_changes(kind); }
  bool wait_for_selection_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    return inner_->wait_for_selection_change(kind, seen, bound);
  }
  void keep_clipboard_after_exit() override { inner_->keep_clipboard_after_exit(); }
  std::expected<void, std::string> post_key(Key key, Modifiers modifiers, bool down) override {
    return inner_->post_key(key, modifiers, down);
  }
  std::optional<AppIdentity> frontmost_app() override { return inner_->frontmost_app(); }
  void activate_app(const AppIdentity& app) override { inner_->activate_app(app); }
  AxAnswer<AxElement> focused_element() override { return inner_->focused_element(); }
  AxAnswer<std::string> selected_text(const AxElement& element) override { return inner_->selected_text(element); }
  AxAnswer<std::string> text_value(const AxElement& element) override { return inner_->text_value(element); }
  AxAnswer<TextRange> selected_range(const AxElement& element) override { return inner_->selected_range(element); }
  AxAnswer<Rect> bounds_for_range(const AxElement& element, const TextRange& range) override {
    return inner_->bounds_for_range(element, range);
  }
  AxAnswer<bool> text_is_editable(const AxElement& element) override { return inner_->text_is_editable(element); }
  AxAnswer<std::string> text_in_range(const AxElement& element, const TextRange& range) override {
    return inner_->text_in_range(element, range);
  }
  std::expected<void, AxError> replace_text(const AxElement& element, const TextRange& range,
                                            const std::string& text) override {
    return inner_->replace_text(element, range, text);
  }
  AxAnswer<Point> element_position(const AxElement& element) override { return inner_->element_position(element); }
  AxAnswer<Size> element_size(const AxElement& element) override { return inner_->element_size(element); }
  bool accessibility_trusted() override { return inner_->accessibility_trusted(); }
  // The keys are watched system-wide while the devices are read, whatever the
  // inner desktop can watch.
  AccessibilityStatus accessibility_status() override;
  void request_accessibility() override { inner_->request_accessibility(); }
  std::expected<Point, std::string> mouse_location() override { return inner_->mouse_location(); }
  bool pointer_is_known() override { return inner_->pointer_is_known(); }
  std::vector<Screen> screens() override { return inner_->screens(); }

 private:
  std::unique_ptr<Desktop> inner_;
  std::unique_ptr<evdev::Reader> reader_;  // null: the devices cannot be read
  std::atomic<bool> told_no_swallowing_{false};
};

}  // namespace velto
