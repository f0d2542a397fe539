/*
 * Opens a Wayland display, collects the globals its compositor announces and binds objects from
 * that list, waiting for answers no longer than a given bound. A caller connects first and hands
 * the display to Globals::list, which uses roundtrip to let the announcements arrive; binding then
 * goes through the registry the result keeps. That registry belongs to the display, so a Globals
 * has to be destroyed before its display is disconnected.
 */
#include "platform/linux/wayland/connection.hpp"

#include <poll.h>
#include <time.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

namespace velto::wl {

void DisplayDeleter::operator()(wl_display* display) const {
  if (display) wl_display_disconnect(display);
}

DisplayPtr connect_display(const std::string& name) {
  return DisplayPtr(wl_display_connect(name.empty() ? nullptr : name.c_str()));
}

namespace {

void on_sync_done(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kSyncListener = {on_sync_done};

}  // namespace

bool roundtrip(wl_display* display, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (!callback) return false;
  wl_callback_add_listener(callback, &kSyncListener, &done);
  while (!done) {
    if (wl_display_get_error(display) != 0) return false;
    // Non-zero means events already wait in the queue. They are dispatched first, since the answer
    // may be among them and poll would then sleep for nothing.
    if (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
      continue;
    }
    // A full socket takes the rest of the queue on a later turn.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Whole milliseconds only: with a bound of 1000 and 400 spent, poll gets 600, while a
    // remainder under 1 ms counts as passed. The callback must go before returning, because its
    // listener would write to `done` on this stack frame.
    if (left.count() <= 0) {
      wl_display_cancel_read(display);
      // A late answer goes to a destroyed proxy, which drops it.
      wl_callback_destroy(callback);
      return false;
    }
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    // Each successful prepare_read has to be matched by a read or a cancel. A timeout or a signal
    // lands in the cancel branch, and the next turn checks the deadline again.
    if (::poll(&fd, 1, static_cast<int>(left.count())) > 0) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return false;
  }
  return true;
}

std::unique_ptr<Globals> Globals::list(wl_display* display, std::chrono::milliseconds bound) {
  std::unique_ptr<Globals> globals(new Globals());
  globals->registry_ = wl_display_get_registry(display);
  if (!globals->registry_) return nullptr;
  static const wl_registry_listener kListener = {on_global, on_global_remove};
  wl_registry_add_listener(globals->registry_, &kListener, globals.get());
  // The registry request went out before the sync, so the announcements arrive before its answer
  // and one round trip completes the list. They are stored through the raw pointer given to the
  // listener, which is why the object lives on the heap and cannot be copied.
  if (!roundtrip(display, bound)) return nullptr;
  return globals;
}

Globals::~Globals() {
  if (registry_) wl_registry_destroy(registry_);
}

void Globals::on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  static_cast<Globals*>(data)->globals_.push_back({name, interface, version});
}

void Globals::on_global_remove(void* data, wl_registry*, std::uint32_t name) {
  auto& globals = static_cast<Globals*>(data)->globals_;
  std::erase_if(globals, [&](const Global& g) { return g.name == name; });
}

void* Globals::bind(const wl_interface* interface, std::uint32_t at_least, std::uint32_t up_to,
                    std::uint32_t* bound_version) const {
  for (const Global& g : globals_) {
    // A global that is too old is skipped, not fatal: a later one of the same interface may still
    // do.
    if (g.interface != interface->name || g.version < at_least) continue;
    // With `up_to` 2, a global at version 4 is bound at 2 and one at version 1 stays at 1. When
    // nothing matches, `bound_version` is left untouched.
    const std::uint32_t version = std::min(g.version, up_to);
    if (bound_version) *bound_version = version;
    return wl_registry_bind(registry_, g.name, interface, version);
  }
  return nullptr;
}

std::vector<void*> Globals::bind_all(const wl_interface* interface, std::uint32_t at_least, std::uint32_t up_to) const {
  std::vector<void*> bound;
  for (const Global& g : globals_) {
    if (g.interface != interface->name || g.version < at_least) continue;
    bound.push_back(wl_registry_bind(registry_, g.name, interface, std::min(g.version, up_to)));
  }
  return bound;
}

bool Globals::has(const std::string& interface) const {
  return std::ranges::any_of(globals_, [&](const Global& g) { return g.interface == interface; });
}

std::uint32_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits, then cut to 32: 5 s and 250000000 ns give 5250. The value wraps after
  // about 49.7 days, so compare two times by unsigned subtraction.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

}  // namespace velto::wl
