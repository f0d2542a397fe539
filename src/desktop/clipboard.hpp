#pragma once
// Clipboard access for the flows. The text operations move the marker, the
// copied selection and the text to paste; the snapshot saves and restores
// the user's whole clipboard (every format) around a flow.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/desktop.hpp"

namespace velto {

// nullopt when there is no usable text.
std::optional<std::string> get_clipboard_text(Desktop& desktop);
std::expected<void, std::string> set_clipboard_text(Desktop& desktop, const std::string& text);

// A saved clipboard that several threads may hold; null when the clipboard
// could not be read (then there is nothing to put back).
using SavedClipboard = std::shared_ptr<const ClipboardSnapshot>;
SavedClipboard save_clipboard(Desktop& desktop);
// Puts a saved clipboard back; a null one is a no-op.
std::expected<void, std::string> restore_clipboard(Desktop& desktop, const SavedClipboard& saved);

}  // namespace velto
