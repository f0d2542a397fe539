#include "platform/linux/x11/display_selections.hpp"

namespace velto::x11 {

Selections::Selections(const std::string& display_name, Options options, WindowSystem& windows)
    : clipboard_(display_name, {.xclip = options.xclip,
                                .read_timeout = options.timeout,
                                .write_timeout = options.timeout,
                                .snapshot_budget = options.timeout + options.timeout / 2}),
      primary_(display_name, {.xclip = options.xclip,
                              .selection = "primary",
                              .read_timeout = options.timeout,
                              .write_timeout = options.timeout}),
      watch_(display_name),
      windows_(windows) {}

std::unique_ptr<ClipboardSnapshot> Selections::snapshot_clipboard() {
  auto snapshot = clipboard_.snapshot();
  if (snapshot->state == ClipboardSnapshotData::State::Unreadable) return nullptr;
  return snapshot;
}

std::expected<void, std::string> Selections::restore_clipboard(const ClipboardSnapshot& snapshot) {
  const auto* saved = dynamic_cast<const ClipboardSnapshotData*>(&snapshot);
  if (!saved) return std::unexpected("Failed to restore the clipboard: not a saved X11 clipboard");
  return clipboard_.restore(*saved);
}

}  // namespace velto::x11
