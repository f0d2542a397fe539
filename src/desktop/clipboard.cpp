#include "desktop/clipboard.hpp"

namespace velto {

std::optional<std::string> get_clipboard_text(Desktop& desktop) {
  return desktop.read_clipboard_text();
}

std::expected<void, std::string> set_clipboard_text(Desktop& desktop, const std::string& text) {
  return desktop.write_clipboard_text(text);
}

SavedClipboard save_clipboard(Desktop& desktop) {
  return SavedClipboard(desktop.snapshot_clipboard());
}

std::expected<void, std::string> restore_clipboard(Desktop& desktop, const SavedClipboard& saved) {
  if (!saved) return {};
  return desktop.restore_clipboard(*saved);
}

}  // namespace velto
