#pragma once
// A Wayland connection of this process's own, for the parts of the Wayland
// backend that each keep one (the selections, the virtual keyboard): connect,
// list the globals, and wait for the compositor's answers with a bound, so a
// compositor that stops answering costs at most the timeout.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace velto::wl {

struct DisplayDeleter {
  void operator()(wl_display* display) const;
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayDeleter>;

// name: a socket name or path; empty: $WAYLAND_DISPLAY (or wayland-0).
// Null when the compositor cannot be reached.
DisplayPtr connect_display(const std::string& name);

// Sends what is queued and dispatches events until the compositor has
// answered every request sent before the call, at most `bound`. False when
// the bound passed or the connection broke.
bool roundtrip(wl_display* display, std::chrono::milliseconds bound);

// The globals the compositor announced, and the registry they came from
// (kept: objects are bound through it).
class Globals {
 public:
  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };
  // Lists the globals (one bounded round trip); empty when it failed.
  static std::unique_ptr<Globals> list(wl_display* display, std::chrono::milliseconds bound);
  ~Globals();
  Globals(const Globals&) = delete;
  Globals& operator=(const Globals&) = delete;

  // Binds the first global of the interface at min(its version, `up_to`);
  // null when the compositor has none or its version is below `at_least`.
  void* bind(const wl_interface* interface, std::uint32_t at_least, std::uint32_t up_to,
             std::uint32_t* bound_version = nullptr) const;
  // Binds every global of the interface (the outputs) the same way.
  std::vector<void*> bind_all(const wl_interface* interface, std::uint32_t at_least, std::uint32_t up_to) const;
  bool has(const std::string& interface) const;

 private:
  Globals() = default;
  static void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                        std::uint32_t version);
  static void on_global_remove(void* data, wl_registry* registry, std::uint32_t name);
  wl_registry* registry_ = nullptr;
  std::vector<Global> globals_;
};

// Milliseconds of the monotonic clock, the time base of input events.
std::uint32_t monotonic_ms();

}  // namespace velto::wl
