#include "platform/linux/gnome/desktop.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/linux/atspi/access.hpp"
#include "platform/linux/atspi/text.hpp"
#include "platform/linux/gnome/keystrokes.hpp"
#include "platform/linux/gnome/shell_extension.hpp"
#include "platform/linux/gnome/window_system.hpp"
#include "platform/linux/x11/display.hpp"
#include "platform/linux/x11/display_selections.hpp"
#include "platform/linux/x11/event_tap.hpp"
#include "platform/linux/x11/input_state.hpp"
#include "platform/linux/x11/window_system.hpp"
#include "platform/linux/x11/xtest_keys.hpp"

namespace velto {
namespace {

constexpr char kAskingForTyping[] =
    "typing into native Wayland applications waits for your answer in the desktop's remote control dialog";

void add_missing(DesktopSession& session, const char* name) {
  if (std::ranges::find(session.missing, name) == session.missing.end()) session.missing.emplace_back(name);
}

// The portal's session, once started, as the keystrokes use it.
class PortalKeyboard final : public gnome::RemoteKeyboard {
 public:
  void start(linux_shell::PortalRemoteDesktop::Callbacks callbacks, linux_shell::PortalRemoteDesktop::Options options) {
    std::lock_guard lock(mutex_);
    if (!portal_) portal_ = linux_shell::PortalRemoteDesktop::start(std::move(callbacks), std::move(options));
  }
  bool ready() const override {
    std::lock_guard lock(mutex_);
    return portal_ && portal_->ready();
  }
  std::string status_text() const override {
    std::lock_guard lock(mutex_);
    return portal_ ? portal_->status_text() : kAskingForTyping;
  }
  std::expected<void, std::string> key(unsigned evdev_code, bool down) override {
    linux_shell::PortalRemoteDesktop* portal = nullptr;
    {
      std::lock_guard lock(mutex_);
      portal = portal_.get();
    }
    if (!portal) return std::unexpected(std::string(kAskingForTyping));
    return portal->key(evdev_code, down);
  }

 private:
  mutable std::mutex mutex_;  // guards portal_, set on the main thread and used on workers
  std::unique_ptr<linux_shell::PortalRemoteDesktop> portal_;
};

// Xwayland's keymap, which mirrors the shell's: where a keysym is.
class XwaylandKeymap {
 public:
  explicit XwaylandKeymap(std::string display_name) : display_name_(std::move(display_name)) {}
  std::optional<x11::KeyLocation> find(KeySym sym) {
    std::lock_guard lock(mutex_);
    if (!display_) display_ = x11::open_display(display_name_);
    if (!display_) return std::nullopt;
    return x11::find_keysym(display_.get(), sym);
  }

 private:
  std::string display_name_;
  std::mutex mutex_;
  x11::DisplayPtr display_;
};

struct GnomeParts final : GnomeDesktop {
  explicit GnomeParts(const GnomeDesktopOptions& options)
      : input(std::make_shared<x11::InputState>()),
        x11_windows(options.display_name, options.own_wm_class, options.activation_bound, options.window_scale),
        extension({.bus_address = options.bus_address, .call_bound = options.shell_call_bound}),
        windows(extension, x11_windows, options.activation_bound),
        selections(options.display_name, {.xclip = options.xclip, .timeout = options.clipboard_timeout}, x11_windows),
        xtest(options.display_name, input),
        keymap(options.display_name),
        remote(portal_keyboard, [this](KeySym sym) { return keymap.find(sym); }),
        keystrokes(xtest, remote, [this] { return x11_window_in_front(); }),
        tap(options.display_name, input, options.window_scale),
        text({.relative_to = &windows}),
        assembled(selections, keystrokes, windows, text, windows, tap, access, session_of(options.session)) {
    windows.name_native_windows_with(&text);
  }
  ~GnomeParts() override { tap.stop(); }

  Desktop& desktop() override { return assembled; }
  void start_remote_keyboard(linux_shell::PortalRemoteDesktop::Callbacks callbacks,
                             linux_shell::PortalRemoteDesktop::Options options) override {
    portal_keyboard.start(std::move(callbacks), std::move(options));
  }

  // The window in front is an X11 one: through the extension, else by the
  // X11 active window (which the shell clears while a native one is in front).
  bool x11_window_in_front() {
    if (auto window = extension.focused_window()) return *window && (*window)->x11;
    return x11_windows.frontmost_app().has_value();
  }

  DesktopSession session_of(DesktopSession session) {
    session.kind = SessionKind::Wayland;
    session.through_xwayland = true;
    // Until the portal allows it: the core hears when it does.
    add_missing(session, kMissingNativeTyping);
    if (!extension.available()) {
      add_missing(session, kMissingWindowFocus);
      std::fprintf(stderr,
                   "[Windows] GNOME Shell runs no %s extension: only X11 windows are known, so a native window "
                   "typed in is not focused again and the panel shows at the bottom centre of the screen. Enable "
                   "it with `gnome-extensions enable %s` (then log in again), and restart Velto\n",
                   gnome::kExtensionUuid, gnome::kExtensionUuid);
    }
    return session;
  }

  std::shared_ptr<x11::InputState> input;  // the keyboard facts the tap and XTest share
  x11::WindowSystem x11_windows;
  gnome::ShellExtension extension;
  gnome::WindowSystem windows;  // the windows and the screens
  x11::Selections selections;
  x11::KeyInjector xtest;
  XwaylandKeymap keymap;
  PortalKeyboard portal_keyboard;
  gnome::RemoteKeys remote;
  gnome::Keystrokes keystrokes;
  x11::EventTap tap;
  atspi::AccessibleText text;
  atspi::Access access;
  Desktop assembled;
};

}  // namespace

std::shared_ptr<GnomeDesktop> make_gnome_desktop(const GnomeDesktopOptions& options) {
  return std::make_shared<GnomeParts>(options);
}

}  // namespace velto
