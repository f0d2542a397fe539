#pragma once
// Velto's GNOME Shell extension (packaging/gnome-shell/velto-windows@tryvelto.com)
// over the session bus: what GNOME Shell tells no other program on Wayland,
// which window has the focus, where its frame and its surface are on the
// screen, and the activation of a window again. Optional: where the
// extension is not installed or not enabled, available() is false and every
// question answers an error that says so.
//
// Synchronous calls, each bounded, safe from any thread (GDBus).
#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "base/geometry.hpp"

namespace velto::gnome {

inline constexpr char kWindowsBusName[] = "com.tryvelto.velto.Windows";
inline constexpr char kExtensionUuid[] = "velto-windows@tryvelto.com";

struct ShellWindow {
  std::uint64_t id = 0;  // the shell's id of the window, for activate()
  std::int64_t pid = 0;  // 0: not told
  std::string wm_class;  // the X11 class, or a native window's app id
  bool x11 = false;      // a client of Xwayland
  Rect frame;            // the window as it looks, in the layout's logical pixels
  Rect buffer;           // its whole surface, the shadow of its decorations included
  bool operator==(const ShellWindow&) const = default;
};

// A FocusedWindow answer (a{sv}) as a window: nullopt for the empty
// dictionary (no window has the focus) and for one without an id or a frame.
std::optional<ShellWindow> parse_shell_window(GVariant* dictionary);

class ShellExtension {
 public:
  struct Options {
    std::string bus_address;                    // empty: the session bus
    std::chrono::milliseconds call_bound{500};  // one answer of the shell
  };
  explicit ShellExtension(Options options);
  ~ShellExtension();
  ShellExtension(const ShellExtension&) = delete;
  ShellExtension& operator=(const ShellExtension&) = delete;

  // The extension answers on the bus now.
  bool available();
  // The window with the focus; nullopt when none has it (the shell's own
  // Overview, a locked screen).
  std::expected<std::optional<ShellWindow>, std::string> focused_window();
  // Activates the window of that id; false when the shell has no such window.
  std::expected<bool, std::string> activate(std::uint64_t id);

 private:
  GDBusConnection* connection();
  std::expected<GVariant*, std::string> call(const char* method, GVariant* arguments, const char* reply_type);
  Options options_;
  std::mutex mutex_;  // guards the two below: the connection is made at the first call
  GDBusConnection* bus_ = nullptr;
  std::string connect_error_;
};

}  // namespace velto::gnome
