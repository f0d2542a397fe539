#pragma once
// The Desktop of a host that has none (velto-cli, core tests): no clipboard,
// no keys, no focused application, no screens. Operations that can fail
// answer kNoDesktopError; queries answer "nothing".
#include "base/desktop.hpp"

namespace velto {

inline constexpr const char* kNoDesktopError = "No desktop is available in this host";

class NoDesktop final : public Desktop {
 public:
  std::optional<std::string> read_clipboard_text() override { return std::nullopt; }
  std::expected<void, std::string> write_clipboard_text(const std::string&) override { return fail(); }
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override { return std::make_unique<ClipboardSnapshot>(); }
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot&) override { return fail(); }
  std::expected<void, std::string> post_key(std::uint16_t, std::uint64_t, bool) override { return fail(); }
  std::optional<AppIdentity> frontmost_app() override { return std::nullopt; }
  void activate_app(const AppIdentity&) override {}
  // -25211: the accessibility interface is not available.
  std::expected<AxElement, AxError> focused_element() override { return std::unexpected(AxError{-25211}); }
  std::expected<AxValue, AxError> attribute(const AxElement&, const std::string&) override {
    return std::unexpected(AxError{-25211});
  }
  std::expected<AxValue, AxError> parameterized_attribute(const AxElement&, const std::string&,
                                                          const AxValue&) override {
    return std::unexpected(AxError{-25211});
  }
  bool accessibility_trusted() override { return false; }
  void request_accessibility() override {}
  std::expected<Point, std::string> mouse_location() override { return std::unexpected(std::string(kNoDesktopError)); }
  std::vector<Screen> screens() override { return {}; }
  std::expected<void, std::string> run_event_tap(TapCallback) override { return fail(); }
  void set_key_swallowing(bool) override {}

 private:
  static std::expected<void, std::string> fail() { return std::unexpected(std::string(kNoDesktopError)); }
};

}  // namespace velto
