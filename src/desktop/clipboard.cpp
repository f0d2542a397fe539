#include "desktop/clipboard.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/background.hpp"

namespace velto {
namespace {

// Restores scheduled per desktop and not yet run.
struct PendingRestores {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const Desktop*, int> count;
};

PendingRestores& pending_restores() {
  static PendingRestores* pending = new PendingRestores;  // background jobs may outlive main
  return *pending;
}

}  // namespace

std::optional<std::string> get_clipboard_text(Desktop& desktop) {
  return desktop.read_clipboard_text();
}

std::expected<void, std::string> set_clipboard_text(Desktop& desktop, const std::string& text) {
  return desktop.write_clipboard_text(text);
}

SavedClipboard save_clipboard(Desktop& desktop) {
  {
    PendingRestores& pending = pending_restores();
    std::unique_lock lock(pending.mutex);
    pending.changed.wait_for(lock, kPendingRestoreBound, [&] { return !pending.count.contains(&desktop); });
  }
  return SavedClipboard(desktop.snapshot_clipboard());
}

std::expected<void, std::string> restore_clipboard(Desktop& desktop, const SavedClipboard& saved) {
  if (!saved) return {};
  return desktop.restore_clipboard(*saved);
}

void restore_clipboard_later(Desktop& desktop, Clock& clock, SavedClipboard saved, std::chrono::milliseconds delay) {
  if (!saved) return;
  PendingRestores& pending = pending_restores();
  {
    std::lock_guard lock(pending.mutex);
    ++pending.count[&desktop];
  }
  spawn_background([&desktop, &clock, &pending, saved = std::move(saved), delay] {
    clock.sleep_for(delay);
    (void)restore_clipboard(desktop, saved);
    {
      std::lock_guard lock(pending.mutex);
      if (--pending.count[&desktop] == 0) pending.count.erase(&desktop);
    }
    pending.changed.notify_all();
  });
}

}  // namespace velto
