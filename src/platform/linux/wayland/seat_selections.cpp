#include "platform/linux/wayland/seat_selections.hpp"

#include <unistd.h>

namespace velto::wl {
namespace {

using namespace std::chrono_literals;

// How often the primary selection's watcher looks at its stop flag.
constexpr auto kWatchStep = 200ms;

}  // namespace

Selections::Selections(std::string display_name, DataControl::Options options, Windows& windows, bool windows_known)
    : data_control_(std::move(display_name), options), windows_(windows) {
  if (windows_known && data_control_.available(SelectionKind::Primary)) {
    primary_watch_ = std::thread([this] { watch_primary(); });
  }
}

Selections::~Selections() {
  stopping_ = true;
  if (primary_watch_.joinable()) primary_watch_.join();
}

std::unique_ptr<ClipboardSnapshot> Selections::snapshot_clipboard() {
  auto snapshot = data_control_.snapshot();
  if (snapshot->state == ClipboardSnapshotData::State::Unreadable) return nullptr;
  return snapshot;
}

std::expected<void, std::string> Selections::restore_clipboard(const ClipboardSnapshot& snapshot) {
  const auto* saved = dynamic_cast<const ClipboardSnapshotData*>(&snapshot);
  if (!saved) return std::unexpected("Failed to restore the clipboard: not a saved Wayland clipboard");
  return data_control_.restore(*saved);
}

std::expected<void, std::string> Selections::write_primary_text(const std::string& text) {
  {
    std::lock_guard lock(primary_mutex_);
    ++primary_writes_;
  }
  const std::uint64_t before = data_control_.changes(SelectionKind::Primary);
  auto written = data_control_.write_text(text, SelectionKind::Primary);
  // The compositor announces the new owner a moment later: that change is
  // this process's own, not the focused window's.
  if (written) data_control_.wait_for_change(SelectionKind::Primary, before, 500ms);
  std::lock_guard lock(primary_mutex_);
  --primary_writes_;
  if (written) primary_owner_ = {data_control_.changes(SelectionKind::Primary), {}, true};
  return written;
}

bool Selections::frontmost_app_holds_primary() {
  if (!primary_watch_.joinable()) return false;
  const std::uint64_t now = data_control_.changes(SelectionKind::Primary);
  PrimaryOwner owner;
  {
    std::lock_guard lock(primary_mutex_);
    owner = primary_owner_;
  }
  if (owner.change < now) {
    // The watcher has not come to this change yet.
    attribute_primary_change(now);
    std::lock_guard lock(primary_mutex_);
    owner = primary_owner_;
  }
  if (owner.change == 0 || owner.ours || !owner.window) return false;
  auto front = windows_.frontmost_window();
  if (!front || front->pid == ::getpid()) return false;
  if (front->pid != 0 && owner.window->pid != 0) return front->pid == owner.window->pid;
  return front->id == owner.window->id;
}

// Records which window was in front each time the selection changed hands.
void Selections::watch_primary() {
  std::uint64_t seen = data_control_.changes(SelectionKind::Primary);
  while (!stopping_) {
    if (!data_control_.wait_for_change(SelectionKind::Primary, seen, kWatchStep)) continue;
    seen = data_control_.changes(SelectionKind::Primary);
    attribute_primary_change(seen);
  }
}

void Selections::attribute_primary_change(std::uint64_t change) {
  {
    std::lock_guard lock(primary_mutex_);
    if (primary_writes_ > 0 || primary_owner_.change >= change) return;  // this process's own, or known
  }
  auto window = windows_.frontmost_window();
  std::lock_guard lock(primary_mutex_);
  if (primary_writes_ > 0 || primary_owner_.change >= change) return;
  primary_owner_ = {change, std::move(window), false};
}

}  // namespace velto::wl
