/*
 * Implements seven desktop interfaces in one object and bundles them into a Desktop that refers
 * back to that object. Code that takes a Desktop gets it through the conversion operator, and its
 * calls land in the overrides here, which return at once. The helpers fail() and disabled() build
 * the text errors and the accessibility errors.
 */
#pragma once
// The desktop of a host that has none (velto-cli, core tests): no clipboard,
// no keys, no focused application, no screens, no accessibility. Operations
// that can fail answer kNoDesktopError; queries answer "nothing". One object
// stands for every capability, since none of them is there.
#include "base/desktop.hpp"

namespace velto {

inline constexpr const char* kNoDesktopError = "No desktop is available in this host";

class NoDesktop final : public Selections,
                        public Keystrokes,
                        public Windows,
                        public AccessibleText,
                        public Screens,
                        public InputTap,
                        public AccessibilityAccess {
 public:
  // Hands out a reference to a member, so this object must outlive every user of the Desktop.
  operator Desktop&() { return desktop_; }

  std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
  std::expected<void, std::string> write_clipboard_text(const std::string&) override { return fail(); }
  // The pointer is not null, so a caller can dereference it and hand the snapshot back;
  // restore_clipboard() then fails without looking at it.
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override { return std::make_unique<ClipboardSnapshot>(); }
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot&) override { return fail(); }
  std::optional<std::string> read_primary_text() override { return std::nullopt; }
  std::expected<void, std::string> write_primary_text(const std::string&) override { return fail(); }
  bool frontmost_app_holds_primary() override { return false; }
  std::uint64_t changes(SelectionKind) override { return 0; }
  // Answers at once instead of waiting out the timeout, in line with changes(), whose count stays
  // 0.
  bool wait_for_change(SelectionKind, std::uint64_t, std::chrono::milliseconds) override { return false; }
  std::expected<void, std::string> post_key(Key, Modifiers, bool) override { return fail(); }
  // Neither keystrokes nor the tap.
  bool available() override { return false; }
  std::optional<AppIdentity> frontmost_app() override { return std::nullopt; }
  void activate_app(const AppIdentity&) override {}
  // The accessibility interface is not available.
  AxAnswer<AxElement> focused_element() override { return disabled(); }
  AxAnswer<std::string> selected_text(const AxElement&) override { return disabled(); }
  AxAnswer<std::string> text_value(const AxElement&) override { return disabled(); }
  AxAnswer<TextRange> selected_range(const AxElement&) override { return disabled(); }
  AxAnswer<Rect> bounds_for_range(const AxElement&, const TextRange&) override { return disabled(); }
  AxAnswer<bool> text_is_editable(const AxElement&) override { return disabled(); }
  AxAnswer<bool> hides_its_text(const AxElement&) override { return disabled(); }
  AxAnswer<std::string> text_in_range(const AxElement&, const TextRange&) override { return disabled(); }
  std::expected<void, AxError> replace_text(const AxElement&, const TextRange&, const std::string&) override {
    return disabled();
  }
  AxAnswer<Point> element_position(const AxElement&) override { return disabled(); }
  AxAnswer<Size> element_size(const AxElement&) override { return disabled(); }
  // Nothing is there; no desktop setting applies.
  AccessibilityState state() override { return {}; }
  void request() override {}
  // Builds its error itself because fail() returns an expected without a value, while this one
  // carries a Point.
  std::expected<Point, std::string> mouse_location() override { return std::unexpected(std::string(kNoDesktopError)); }
  std::vector<Screen> screens() override { return {}; }
  // Returns straight away with the error and never calls the callback.
  std::expected<void, std::string> run(TapCallback) override { return fail(); }
  void set_key_swallowing(bool) override {}

 private:
  static std::expected<void, std::string> fail() { return std::unexpected(std::string(kNoDesktopError)); }
  // Returns a bare std::unexpected rather than a full result, so one helper converts to the answer
  // type of every accessibility query, whatever its value type, and to the result of
  // replace_text().
  static std::unexpected<AxError> disabled() { return std::unexpected(AxError{AxError::kApiDisabled}); }

  // Each *this converts to the base class its place in Desktop asks for, so the seven entries are
  // the same object seen through different interfaces.
  Desktop desktop_{*this, *this, *this, *this, *this, *this, *this, {}};
};

}  // namespace velto
