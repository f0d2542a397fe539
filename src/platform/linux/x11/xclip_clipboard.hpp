#pragma once
// The CLIPBOARD selection of an X11 display (or, for text only, another
// selection such as PRIMARY).
//
// Text goes in and out through xclip child processes, byte for byte. A
// snapshot reads every format (target) the current owner offers, images
// included, over this process's own connection (one round trip per format
// instead of one xclip process each: a GTK owner offers eight or more);
// restoring it takes the selection over from inside this process and serves
// all saved formats at once, which a single xclip process cannot (it offers
// one target). Every read is bounded, so a clipboard owner that never answers
// costs at most the timeout.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/selections.hpp"
#include "platform/linux/x11/display.hpp"

namespace velto::x11 {

class SelectionServer;

// One format of the clipboard as its owner gave it.
struct ClipboardFormat {
  std::string target;  // what a client asks for ("image/png", "UTF8_STRING"...)
  std::string type;    // the type of the answer (often the target itself)
  int format = 8;      // item size in bits: 8, 16 or 32
  std::string bytes;   // items packed at their size
};

struct ClipboardSnapshotData : ClipboardSnapshot {
  enum class State { Empty, Unreadable, Saved };
  State state = State::Empty;  // Empty: nobody owned the clipboard
  std::vector<ClipboardFormat> formats;
};

class XclipClipboard {
 public:
  struct Options {
    std::string xclip = "xclip";
    // The selection as xclip names it: "clipboard", or "primary" (text only:
    // snapshots and restores are for the clipboard).
    std::string selection = "clipboard";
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
  // The window that holds the selection now; 0 when none does.
  unsigned long owner();
  // Before the process ends: while this process still serves a restored
  // clipboard, a clipboard manager (the owner of CLIPBOARD_MANAGER) is asked
  // to save it (SAVE_TARGETS); without one, or when it fails, the text goes
  // to an xclip process, which keeps serving it after this process is gone.
  // Formats other than text survive only through a manager.
  void hand_over();

 private:
  std::optional<std::string> read_target(const std::string& target, std::chrono::milliseconds timeout, bool* timed_out);
  Display* query_display();  // with mutex_ held
  // Asks the owner for one target; nullopt when refused, timed_out set when
  // the owner did not answer in time.
  std::optional<ClipboardFormat> convert(const std::string& target, std::chrono::steady_clock::time_point deadline,
                                         bool* timed_out);
  unsigned long requestor_ = 0;  // our window for answers, on the query display
  std::string display_name_;
  Options options_;
  std::mutex mutex_;  // guards the two below
  std::unique_ptr<SelectionServer> server_;
  DisplayPtr query_display_;
};

}  // namespace velto::x11
