#pragma once
// Clipboard access for the flows. The text operations move the marker, the
// copied selection and the text to paste; the snapshot saves and restores
// the user's whole clipboard (every format) around a flow.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/selections.hpp"

namespace velto {

// nullopt when there is no usable text.
std::optional<std::string> get_clipboard_text(Selections& selections);
std::expected<void, std::string> set_clipboard_text(Selections& selections, const std::string& text);

// A saved clipboard that several threads may hold; null when the clipboard
// could not be read (then there is nothing to put back).
using SavedClipboard = std::shared_ptr<const ClipboardSnapshot>;
// Saves the clipboard once the restores scheduled on these selections have run
// (waiting at most kPendingRestoreBound): saved before, the snapshot would
// hold the program's own text (a copied line, a pasted translation) and
// give that back in place of the user's clipboard.
SavedClipboard save_clipboard(Selections& selections);
// Puts a saved clipboard back; a null one is a no-op.
std::expected<void, std::string> restore_clipboard(Selections& selections, const SavedClipboard& saved);
// Puts a saved clipboard back after `delay` (clock time) on a background
// thread; a null one is a no-op.
void restore_clipboard_later(Selections& selections, Clock& clock, SavedClipboard saved,
                             std::chrono::milliseconds delay);

inline constexpr std::chrono::milliseconds kPendingRestoreBound{2000};  // real time

}  // namespace velto
