#pragma once
// The selections of an X11 display: the clipboard (every format, through
// XclipClipboard) and the primary selection (text), their owner changes
// counted from XFixes, and whether the active window's application holds
// the primary selection (asked of the window system).
#include <chrono>
#include <string>

#include "base/selections.hpp"
#include "platform/linux/x11/xclip_clipboard.hpp"
#include "platform/linux/x11/selection_watch.hpp"
#include "platform/linux/x11/window_system.hpp"

namespace velto::x11 {

class Selections final : public velto::Selections {
 public:
  struct Options {
    std::string xclip = "xclip";
    std::chrono::milliseconds timeout{2000};  // a selection owner that never answers
  };
  Selections(const std::string& display_name, Options options, WindowSystem& windows);

  std::optional<std::string> read_clipboard_text() override { return clipboard_.read_text(); }
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override {
    return clipboard_.write_text(text);
  }
  // None when the owner did not answer (or offered nothing readable).
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override;
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override;
  std::optional<std::string> read_primary_text() override { return primary_.read_text(); }
  std::expected<void, std::string> write_primary_text(const std::string& text) override {
    return primary_.write_text(text);
  }
  bool frontmost_app_holds_primary() override { return windows_.belongs_to_active_app(primary_.owner()); }
  std::uint64_t changes(SelectionKind kind) override { return watch_.changes(kind); }
  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    return watch_.wait_for_change(kind, seen, bound);
  }
  void keep_clipboard_after_exit() override { clipboard_.hand_over(); }

 private:
  XclipClipboard clipboard_;
  XclipClipboard primary_;
  SelectionWatch watch_;
  WindowSystem& windows_;
};

}  // namespace velto::x11
