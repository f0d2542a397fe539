#pragma once
// The clipboard and the primary selection of a Wayland seat through the
// data-control protocol (sway, Hyprland, KWin...: ext_data_control_v1 where
// the compositor offers it, else the wlroots one), on a connection and thread
// of this process's own.
//
// Reading asks the selection's owner for one MIME type through a pipe; a
// snapshot asks for every type the owner lists at once. Writing and
// restoring serve the data from this process (a data source whose `send`
// requests the thread answers, never blocking on a slow reader) until
// another client takes the selection. Every wait is bounded: an owner that
// never writes costs at most the timeout, and gives an unreadable snapshot.
// The selection events are counted (this process's own sets too), so the
// flows can wait for a copy or a selection instead of sleeping.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/selections.hpp"

namespace velto::wl {

// One MIME type of a selection and its bytes.
struct MimeData {
  std::string mime;
  std::string bytes;
};

struct ClipboardSnapshotData : ClipboardSnapshot {
  enum class State { Empty, Unreadable, Saved };
  State state = State::Empty;  // Empty: nobody held the clipboard
  std::vector<MimeData> types;
};

// The text types, best first: the one read is the first the owner offers;
// a written text is offered as all of them.
inline constexpr const char* kTextMimeTypes[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT",
                                                 "STRING"};

class DataControl {
 public:
  struct Options {
    std::string wl_copy = "wl-copy";  // keeps a handed-over text after this process ends
    std::chrono::milliseconds read_timeout{2000};
    std::chrono::milliseconds write_timeout{2000};
    std::chrono::milliseconds snapshot_budget{3000};  // all types together
  };
  // display_name: the compositor's socket (empty: $WAYLAND_DISPLAY).
  DataControl(std::string display_name, Options options);
  ~DataControl();
  DataControl(const DataControl&) = delete;
  DataControl& operator=(const DataControl&) = delete;

  // Whether the compositor offers data-control for a seat (the primary
  // selection needs the wlr protocol's version 2, or the ext protocol).
  bool available(SelectionKind kind = SelectionKind::Clipboard);
  // The data-control protocol in use, by its manager's interface
  // (ext_data_control_manager_v1 where the compositor offers it, else
  // zwlr_data_control_manager_v1); empty when there is none.
  std::string protocol();

  // The selection's text in the best text type its owner offers; nullopt
  // when it is empty, holds no text, is not UTF-8 or the owner did not
  // answer in time.
  std::optional<std::string> read_text(SelectionKind kind = SelectionKind::Clipboard);
  std::expected<void, std::string> write_text(const std::string& text, SelectionKind kind = SelectionKind::Clipboard);

  // Every type the clipboard's owner lists, with its bytes.
  std::unique_ptr<ClipboardSnapshotData> snapshot();
  // Serves the snapshot's types from this process (an empty snapshot clears
  // the clipboard; an unreadable one changes nothing).
  std::expected<void, std::string> restore(const ClipboardSnapshotData& snapshot);

  // How many times the selection changed hands since the first use.
  std::uint64_t changes(SelectionKind kind);
  // Waits until the count passes `seen`, at most `bound`; false when it did not.
  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound);

  // Before the process ends: a selection this process still serves dies
  // with it, so its text goes to a wl-copy process, which keeps serving it.
  // Types other than text are lost.
  void hand_over();

  class Connection;

 private:
  Connection* connection();  // connects on first use; null when it cannot

  std::string display_name_;
  Options options_;
  std::mutex start_mutex_;  // guards the two below
  std::unique_ptr<Connection> connection_;
  bool tried_ = false;
};

}  // namespace velto::wl
