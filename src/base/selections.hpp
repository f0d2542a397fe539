#pragma once
// The two selections the flows use: the clipboard (what a copy sets) and the
// primary selection (what selecting text sets, on desktops that have one).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace velto {

enum class SelectionKind : std::uint8_t { Clipboard, Primary };

// A saved copy of every format the clipboard held, to put back later.
struct ClipboardSnapshot {
  virtual ~ClipboardSnapshot() = default;
};

class Selections {
 public:
  virtual ~Selections() = default;

  // Clipboard text, byte for byte; nullopt when there is no usable text.
  virtual std::optional<std::string> read_clipboard_text() = 0;
  virtual std::expected<void, std::string> write_clipboard_text(const std::string& text) = 0;
  // Every format the clipboard holds (images, rich text, ...), and its
  // restore. None when the clipboard's owner did not answer: the flows then
  // leave the clipboard to it rather than lose what it holds.
  virtual std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() = 0;
  virtual std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) = 0;
  // The primary selection of desktops that have one: the text the user
  // selected last; nullopt when there is none or it is not text.
  virtual std::optional<std::string> read_primary_text() = 0;
  virtual std::expected<void, std::string> write_primary_text(const std::string& text) = 0;
  // Whether a window of the frontmost application holds the primary
  // selection (its text was selected there).
  virtual bool frontmost_app_holds_primary() = 0;
  // How many times the selection got a new owner since the desktop started;
  // and the wait until that count passes `seen`, at most `bound`. True when
  // it changed. Replaces fixed pauses after a copy or a selection keystroke:
  // the wait ends as soon as the application acted.
  virtual std::uint64_t changes(SelectionKind kind) = 0;
  virtual bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) = 0;
  // Called once as the program ends: a clipboard the program still serves
  // (one it restored) goes to a clipboard manager where one runs, else to a
  // helper that keeps serving its text, so the user's clipboard outlives the
  // program. Bounded in time; a desktop whose clipboard needs no owner does
  // nothing.
  virtual void keep_clipboard_after_exit() {}
};

}  // namespace velto
