#include "platform/linux/x11/selection_watch.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/linux/x11/display.hpp"

namespace velto::x11 {

SelectionWatch::SelectionWatch(std::string display_name) : display_name_(std::move(display_name)) {}

SelectionWatch::~SelectionWatch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
    thread_.join();
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void SelectionWatch::ensure_started() {
  // With mutex_ held.
  if (started_) return;
  started_ = true;
  DisplayPtr display = open_display(display_name_);
  if (!display) return;
  Display* d = display.get();
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(d, &event_base, &error_base)) return;
  if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const unsigned long mask =
      XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask;
  const Window root = DefaultRootWindow(d);
  XFixesSelectSelectionInput(d, root, atom(d, "CLIPBOARD"), mask);
  XFixesSelectSelectionInput(d, root, XA_PRIMARY, mask);
  XSync(d, False);  // subscribed before the first count is handed out
  thread_ = std::thread([this, d = display.release(), fd = wake_pipe_[0]] { loop(d, fd); });
}

void SelectionWatch::loop(void* display_handle, int wake_fd) {
  DisplayPtr display(static_cast<Display*>(display_handle));
  Display* d = display.get();
  int event_base = 0, error_base = 0;
  XFixesQueryExtension(d, &event_base, &error_base);
  const Atom clipboard = atom(d, "CLIPBOARD");
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    while (XPending(d)) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != event_base + XFixesSelectionNotify) continue;
      const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
      std::lock_guard lock(mutex_);
      if (notify->selection == clipboard) {
        ++clipboard_;
      } else if (notify->selection == XA_PRIMARY) {
        ++primary_;
      }
      changed_.notify_all();
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents) {
      char buf[16];
      while (::read(wake_fd, buf, sizeof buf) > 0) {
      }
    }
  }
}

std::uint64_t SelectionWatch::changes(SelectionKind kind) {
  std::lock_guard lock(mutex_);
  ensure_started();
  return kind == SelectionKind::Clipboard ? clipboard_ : primary_;
}

bool SelectionWatch::wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  ensure_started();
  const std::uint64_t& count = kind == SelectionKind::Clipboard ? clipboard_ : primary_;
  return changed_.wait_for(lock, bound, [&] { return count > seen; });
}

}  // namespace velto::x11
