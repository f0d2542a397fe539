// The process's side of the CLIPBOARD selection for restored snapshots: a
// thread with its own X connection that owns the selection and answers
// requests for a saved set of formats until another client takes it, and
// hands the clipboard to a clipboard manager when the program ends. Used by
// XclipClipboard alone.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/x11/xclip_clipboard.hpp"
#include "platform/linux/x11/display.hpp"

namespace velto::x11 {

// Owns the CLIPBOARD selection from this process and answers requests for a
// saved set of formats, until another client takes the selection.
class SelectionServer {
 public:
  explicit SelectionServer(std::string display_name) : display_name_(std::move(display_name)) {}
  ~SelectionServer() {
    if (thread_.joinable()) {
      stop_ = true;
      wake();
      thread_.join();
    }
    if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
    if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
  }

  std::expected<void, std::string> serve(std::vector<ClipboardFormat> formats, std::chrono::milliseconds timeout) {
    if (auto started = start(); !started) return started;
    std::unique_lock lock(mutex_);
    pending_ = std::move(formats);
    has_pending_ = true;
    result_.reset();
    lock.unlock();
    wake();
    lock.lock();
    if (!done_.wait_for(lock, timeout, [&] { return result_.has_value(); }))
      return std::unexpected("the selection was not taken in time");
    auto result = *result_;
    if (!result.empty()) return std::unexpected(result);
    return {};
  }

  // Gives the selection up to nobody (the clipboard had no owner).
  std::expected<void, std::string> clear(std::chrono::milliseconds timeout) { return serve({}, timeout); }

  struct HandOver {
    bool owner = false;               // this process still served the clipboard
    bool saved = false;               // a clipboard manager saved it
    std::optional<std::string> text;  // the text to hand on otherwise
  };
  // Asks a clipboard manager to save what is served (on the server's thread,
  // which goes on answering the manager's requests meanwhile).
  HandOver hand_over(std::chrono::milliseconds timeout) {
    if (!thread_.joinable()) return {};
    std::unique_lock lock(mutex_);
    handover_timeout_ = timeout;
    handover_result_.reset();
    handover_requested_ = true;
    lock.unlock();
    wake();
    lock.lock();
    if (!done_.wait_for(lock, timeout + std::chrono::seconds(1), [&] { return handover_result_.has_value(); }))
      return {};
    return *handover_result_;
  }

 private:
  std::expected<void, std::string> start() {
    if (thread_.joinable()) return {};
    display_ = open_display(display_name_);
    if (!display_) return std::unexpected("Cannot open display");
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("pipe failed");
    Display* d = display_.get();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ =
        XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
    clipboard_ = atom(d, "CLIPBOARD");
    targets_ = atom(d, "TARGETS");
    timestamp_atom_ = atom(d, "TIMESTAMP");
    stamp_property_ = atom(d, "_VELTO_TIMESTAMP");
    XFlush(d);
    thread_ = std::thread([this] { loop(); });
    return {};
  }

  void wake() {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
  }

  // A server timestamp: the time of a property change on our own window.
  Time server_time() {
    Display* d = display_.get();
    unsigned char zero = 0;
    XChangeProperty(d, window_, stamp_property_, XA_STRING, 8, PropModeReplace, &zero, 0);
    XEvent ev;
    XWindowEvent(d, window_, PropertyChangeMask, &ev);
    return ev.xproperty.time;
  }

  void finish(std::string error) {
    std::lock_guard lock(mutex_);
    result_ = std::move(error);
    done_.notify_all();
  }

  void take_over() {
    Display* d = display_.get();
    std::vector<ClipboardFormat> formats;
    {
      std::lock_guard lock(mutex_);
      formats = std::move(pending_);
      has_pending_ = false;
    }
    served_.clear();
    for (auto& f : formats)
      served_.push_back({atom(d, f.target.c_str()), atom(d, f.type.c_str()), f.format, std::move(f.bytes)});
    owned_since_ = server_time();
    if (served_.empty()) {
      XSetSelectionOwner(d, clipboard_, None, owned_since_);
      finish("");
      return;
    }
    XSetSelectionOwner(d, clipboard_, window_, owned_since_);
    if (XGetSelectionOwner(d, clipboard_) != window_) {
      served_.clear();
      finish("another client holds the selection");
      return;
    }
    finish("");
  }

  void answer(const XSelectionRequestEvent& req) {
    Display* d = display_.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    Atom property = req.property == None ? req.target : req.property;  // obsolete clients
    ErrorTrap trap(d);                                                 // the requestor may be gone already
    if (req.selection == clipboard_ && !served_.empty()) {
      if (req.target == targets_) {
        std::vector<Atom> list{targets_, timestamp_atom_};
        for (auto& f : served_) list.push_back(f.target);
        XChangeProperty(d, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        reply.property = property;
      } else if (req.target == timestamp_atom_) {
        long t = static_cast<long>(owned_since_);
        XChangeProperty(d, req.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&t), 1);
        reply.property = property;
      } else {
        for (auto& f : served_) {
          if (f.target != req.target) continue;
          const std::string& bytes = f.bytes;
          // One property write; Xlib uses BIG-REQUESTS for large data.
          const size_t limit = static_cast<size_t>(std::max(XExtendedMaxRequestSize(d), XMaxRequestSize(d))) * 4;
          if (bytes.size() + 64 <= limit) {
            const int unit = f.format / 8;
            if (f.format == 32) {
              // Xlib takes 32-bit items as longs.
              std::vector<long> items(bytes.size() / 4);
              for (size_t i = 0; i < items.size(); ++i) {
                std::uint32_t v;
                std::memcpy(&v, bytes.data() + i * 4, 4);
                items[i] = static_cast<long>(v);
              }
              XChangeProperty(d, req.requestor, property, f.type, 32, PropModeReplace,
                              reinterpret_cast<unsigned char*>(items.data()), static_cast<int>(items.size()));
            } else {
              XChangeProperty(d, req.requestor, property, f.type, f.format, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size() / unit));
            }
            reply.property = property;
          } else {
            std::fprintf(stderr, "[Clipboard] Restored format too large to serve (%zu bytes)\n", bytes.size());
          }
          break;
        }
      }
    }
    XEvent out;
    out.xselection = reply;
    XSendEvent(d, req.requestor, False, NoEventMask, &out);
    XFlush(d);
  }

  // One event of the server's connection; true for the SelectionNotify of a
  // conversion this server asked for.
  bool handle(XEvent& ev) {
    Display* d = display_.get();
    if (ev.type == SelectionRequest) {
      answer(ev.xselectionrequest);
    } else if (ev.type == SelectionClear && ev.xselectionclear.selection == clipboard_ &&
               XGetSelectionOwner(d, clipboard_) != window_) {
      // Someone else owns the clipboard now. A loss read only after this
      // window took the selection back is old news and changes nothing.
      served_.clear();
    } else if (ev.type == SelectionNotify) {
      return true;
    }
    return false;
  }

  // The text among the served formats, if any.
  std::optional<std::string> served_text() {
    Display* d = display_.get();
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain"}) {
      const Atom target = atom(d, name);
      for (const Served& f : served_)
        if (f.target == target && f.format == 8) return f.bytes;
    }
    return std::nullopt;
  }

  // SAVE_TARGETS of the clipboard manager convention: the manager asks this
  // window for the targets and their data, then answers the conversion
  // (property None: it failed).
  bool save_to_manager(std::chrono::milliseconds timeout) {
    Display* d = display_.get();
    const Atom manager = atom(d, "CLIPBOARD_MANAGER");
    if (XGetSelectionOwner(d, manager) == None) return false;
    XConvertSelection(d, manager, atom(d, "SAVE_TARGETS"), atom(d, "_VELTO_SAVE_TARGETS"), window_, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int xfd = ConnectionNumber(d);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        if (handle(ev) && ev.xselection.selection == manager) return ev.xselection.property != None;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fd{xfd, POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(1, left.count())));
    }
    return false;
  }

  void run_hand_over() {
    Display* d = display_.get();
    std::chrono::milliseconds timeout;
    {
      std::lock_guard lock(mutex_);
      timeout = handover_timeout_;
    }
    HandOver result;
    if (!served_.empty() && XGetSelectionOwner(d, clipboard_) == window_) {
      result.owner = true;
      result.saved = save_to_manager(timeout);
      if (!result.saved) result.text = served_text();
    }
    std::lock_guard lock(mutex_);
    handover_requested_ = false;
    handover_result_ = std::move(result);
    done_.notify_all();
  }

  void loop() {
    Display* d = display_.get();
    const int xfd = ConnectionNumber(d);
    while (!stop_) {
      bool pending, handover;  // both wait for the server: not under the lock
      {
        std::lock_guard lock(mutex_);
        pending = has_pending_;
        handover = handover_requested_;
      }
      if (pending) take_over();
      if (handover) run_hand_over();
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        handle(ev);
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents) {
        char buf[64];
        while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
        }
      }
    }
  }

  std::string display_name_;
  DisplayPtr display_;
  Window window_ = None;
  Atom clipboard_ = None, targets_ = None, timestamp_atom_ = None, stamp_property_ = None;
  Time owned_since_ = CurrentTime;
  struct Served {
    Atom target;
    Atom type;
    int format;
    std::string bytes;
  };
  std::vector<Served> served_;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<ClipboardFormat> pending_;
  bool has_pending_ = false;
  std::optional<std::string> result_;
  bool handover_requested_ = false;
  std::chrono::milliseconds handover_timeout_{0};
  std::optional<HandOver> handover_result_;
};

}  // namespace velto::x11
