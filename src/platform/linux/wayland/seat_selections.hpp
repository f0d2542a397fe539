#pragma once
// The selections of a Wayland seat through data-control (DataControl), and
// the owner of the primary selection, which data-control does not name:
// Wayland lets only the client with the keyboard focus set the primary
// selection (besides data-control clients such as this one or a clipboard
// manager), so the owner is taken to be the application whose window was in
// front when the selection last changed hands. A watcher records it as it
// happens, asking the desktop's windows.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/selections.hpp"
#include "base/windows.hpp"
#include "platform/linux/wayland/data_control.hpp"

namespace velto::wl {

class Selections final : public velto::Selections {
 public:
  // The watcher runs only where the primary selection is offered and the
  // windows are known.
  Selections(std::string display_name, DataControl::Options options, Windows& windows, bool windows_known);
  ~Selections() override;
  Selections(const Selections&) = delete;
  Selections& operator=(const Selections&) = delete;

  // Whether the compositor offers data-control (the primary selection needs
  // its version 2).
  bool available(SelectionKind kind) { return data_control_.available(kind); }

  std::optional<std::string> read_clipboard_text() override { return data_control_.read_text(); }
  std::expected<void, std::string> write_clipboard_text(const std::string& text) override {
    return data_control_.write_text(text);
  }
  // None when the owner did not answer (or offered nothing readable).
  std::unique_ptr<ClipboardSnapshot> snapshot_clipboard() override;
  std::expected<void, std::string> restore_clipboard(const ClipboardSnapshot& snapshot) override;
  std::optional<std::string> read_primary_text() override { return data_control_.read_text(SelectionKind::Primary); }
  std::expected<void, std::string> write_primary_text(const std::string& text) override;
  // The recorded owner is the frontmost application now (the same process,
  // or the same window when the process is not told).
  bool frontmost_app_holds_primary() override;
  std::uint64_t changes(SelectionKind kind) override { return data_control_.changes(kind); }
  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    return data_control_.wait_for_change(kind, seen, bound);
  }
  void keep_clipboard_after_exit() override { data_control_.hand_over(); }

 private:
  struct PrimaryOwner {
    std::uint64_t change = 0;           // the selection change it is known for; 0: none yet
    std::optional<WindowPlace> window;  // the window in front at that change
    bool ours = false;                  // set by this process
  };
  void watch_primary();
  void attribute_primary_change(std::uint64_t change);

  DataControl data_control_;
  Windows& windows_;
  std::mutex primary_mutex_;  // guards the two below
  PrimaryOwner primary_owner_;
  int primary_writes_ = 0;  // writes of this process under way
  std::atomic<bool> stopping_{false};
  std::thread primary_watch_;  // last: it uses every member above
};

}  // namespace velto::wl
