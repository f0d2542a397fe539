/*
 * Reads, writes, snapshots and puts back a clipboard through Selections, at once or after a delay
 * on a background job. Delayed restores are counted per clipboard under one mutex, and
 * save_clipboard waits on that count so as not to snapshot content a restore is about to replace.
 */
#include "desktop/clipboard.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/background.hpp"

namespace velto {
namespace {

// Restores scheduled per clipboard and not yet run.
struct PendingRestores {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<const Selections*, int> count;
};

PendingRestores& pending_restores() {
  static PendingRestores* pending = new PendingRestores;  // background jobs may outlive main
  return *pending;
}

}  // namespace

std::optional<std::string> get_clipboard_text(Selections& selections) { return selections.read_clipboard_text(); }

std::expected<void, std::string> set_clipboard_text(Selections& selections, const std::string& text) {
  return selections.write_clipboard_text(text);
}

SavedClipboard save_clipboard(Selections& selections) {
  {
    PendingRestores& pending = pending_restores();
    std::unique_lock lock(pending.mutex);
    // The wait is bounded: on timeout the snapshot is taken anyway.
    pending.changed.wait_for(lock, kPendingRestoreBound, [&] { return !pending.count.contains(&selections); });
  }
  return SavedClipboard(selections.snapshot_clipboard());
}

std::expected<void, std::string> restore_clipboard(Selections& selections, const SavedClipboard& saved) {
  // An empty snapshot leaves the clipboard untouched and counts as success.
  if (!saved) return {};
  return selections.restore_clipboard(*saved);
}

void restore_clipboard_later(Selections& selections, Clock& clock, SavedClipboard saved,
                             std::chrono::milliseconds delay) {
  if (!saved) return;
  PendingRestores& pending = pending_restores();
  {
    std::lock_guard lock(pending.mutex);
    // Counted before the job starts, so a save right after this call already waits.
    ++pending.count[&selections];
  }
  // Selections and clock are captured by reference and must outlive the delay.
  spawn_background([&selections, &clock, &pending, saved = std::move(saved), delay] {
    clock.sleep_for(delay);
    (void)restore_clipboard(selections, saved);
    {
      std::lock_guard lock(pending.mutex);
      // Waiters test for the key, not its value: 2 to 1 keeps it, 1 to 0 must erase it.
      if (--pending.count[&selections] == 0) pending.count.erase(&selections);
    }
    pending.changed.notify_all();
  });
}

}  // namespace velto
