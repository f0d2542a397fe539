#pragma once
// Keystrokes into native Wayland applications where the program is an X11
// client (GNOME): the remote desktop of the desktop portal
// (org.freedesktop.portal.RemoteDesktop), whose session asks for the keyboard
// alone. Starting it shows the desktop's consent dialog once; a portal of
// version 2 or later keeps the consent, given the restore token that the last
// session left (saved in a file of the program's own), so later starts ask
// nothing. Key events go by evdev keycode, which the program finds in the
// session's keymap (as Xwayland mirrors it).
//
// start() returns at once and never waits on the dialog: the conversation runs
// on the main context of the thread that called it, and its outcome comes to
// a callback there. key() may be called from any thread once it is ready.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velto::linux_shell {

class PortalRemoteDesktop {
 public:
  struct Callbacks {
    std::function<void()> ready;  // the user allowed it (now or at an earlier start)
    // No portal, no remote desktop in it, no keyboard offered, the dialog
    // declined or unanswered, the session closed by the desktop: why, once.
    std::function<void(const std::string& reason)> unavailable;
  };
  struct Options {
    std::string bus_address;                     // empty: the session bus
    std::string app_id;                          // told to the portal's registry; empty: not told
    std::filesystem::path token_file;            // where the restore token is kept; empty: nowhere
    std::chrono::milliseconds call_bound{1000};  // one key event's answer
    // The longest wait for the dialog's answer: GNOME 43's portal never
    // answers a Share pressed without "Allow remote interaction" ticked.
    std::chrono::milliseconds answer_bound{std::chrono::minutes(2)};
  };

  static std::unique_ptr<PortalRemoteDesktop> start(Callbacks callbacks, Options options);
  ~PortalRemoteDesktop();  // closes the session
  PortalRemoteDesktop(const PortalRemoteDesktop&) = delete;
  PortalRemoteDesktop& operator=(const PortalRemoteDesktop&) = delete;

  // Allowed and running.
  bool ready() const;
  // Why not ready: starting (the dialog is up), or the reason it is unavailable.
  std::string status_text() const;
  // One key event, by its evdev keycode, into the focused window.
  std::expected<void, std::string> key(unsigned evdev_code, bool down);

  struct State;

 private:
  explicit PortalRemoteDesktop(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace velto::linux_shell
