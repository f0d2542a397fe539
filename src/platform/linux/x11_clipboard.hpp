#pragma once
// The CLIPBOARD selection of an X11 display.
//
// Text goes in and out through xclip child processes, byte for byte. A
// snapshot reads every format (target) the current owner offers, images
// included; restoring it takes the selection over from inside this process
// and serves all saved formats at once, which a single xclip process cannot
// (it offers one target). Every read is bounded, so a clipboard owner that
// never answers costs at most the timeout.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/desktop.hpp"
#include "platform/linux/x11_display.hpp"

namespace velto::x11 {

class SelectionServer;

struct ClipboardSnapshotData : ClipboardSnapshot {
  enum class State { Empty, Unreadable, Saved };
  State state = State::Empty;  // Empty: nobody owned the clipboard
  std::vector<std::pair<std::string, std::string>> formats;  // target name, bytes
};

class XclipClipboard {
 public:
  struct Options {
    std::string xclip = "xclip";
    std::chrono::milliseconds read_timeout{2000};
    std::chrono::milliseconds write_timeout{2000};
    std::chrono::milliseconds snapshot_budget{3000};  // all formats together
  };
  // display_name: the X display to serve restored snapshots on (empty: $DISPLAY).
  XclipClipboard(std::string display_name, Options options);
  ~XclipClipboard();

  std::optional<std::string> read_text();
  std::expected<void, std::string> write_text(const std::string& text);
  std::unique_ptr<ClipboardSnapshotData> snapshot();
  std::expected<void, std::string> restore(const ClipboardSnapshotData& snapshot);

 private:
  std::optional<std::string> read_target(const std::string& target,
                                         std::chrono::milliseconds timeout, bool* timed_out);
  unsigned long clipboard_owner();  // 0: none, or no display
  std::string display_name_;
  Options options_;
  std::mutex mutex_;  // guards the two below
  std::unique_ptr<SelectionServer> server_;
  DisplayPtr query_display_;
};

bool is_valid_utf8(std::string_view bytes);

}  // namespace velto::x11
