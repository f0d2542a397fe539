/*
 * Reads, writes, snapshots and restores the X11 clipboard, and holds the server that keeps a
 * restored snapshot available. SelectionServer runs loop() on its own thread with its own
 * connection and window; serve() and hand_over() leave a request under its mutex, write to a pipe
 * to wake the thread and wait on done_ for the result. XclipClipboard uses xclip children for
 * text, a second connection for snapshots, and the server for restore(). The server lives in this
 * process, so hand_over() has to run before destruction for the content to outlive the program.
 */
#include "platform/linux/x11_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <climits>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <thread>

#include "base/utf8.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/posix/child_process.hpp"

namespace velto::x11 {

// Owns the CLIPBOARD selection from this process and answers requests for a
// saved set of formats, until another client takes the selection.
class SelectionServer {
 public:
  explicit SelectionServer(std::string display_name) : display_name_(std::move(display_name)) {}
  ~SelectionServer() {
    if (thread_.joinable()) {
      // loop() sleeps in poll() without a timeout, so the flag alone would not end it; the byte
      // from wake() does. The pipe is closed only after the join, because the thread polls and
      // reads it until then.
      stop_ = true;
      wake();
      thread_.join();
    }
    if (wake_pipe_[0] >= 0) ::close(wake_pipe_[0]);
    if (wake_pipe_[1] >= 0) ::close(wake_pipe_[1]);
  }

  // Posts the formats for the server thread and blocks until take_over() reports through finish().
  // Ownership is settled by then, while the data itself is delivered later, whenever clients ask.
  // An empty vector asks for the selection to be given up, which is how clear() uses it.
  std::expected<void, std::string> serve(std::vector<ClipboardFormat> formats,
                                         std::chrono::milliseconds timeout) {
    if (auto started = start(); !started) return started;
    std::unique_lock lock(mutex_);
    pending_ = std::move(formats);
    has_pending_ = true;
    // Without the reset the wait below would be satisfied at once by the result of an earlier
    // call.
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
  std::expected<void, std::string> clear(std::chrono::milliseconds timeout) {
    return serve({}, timeout);
  }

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
    // The thread may spend the whole timeout on the manager, so the caller allows a second more
    // for the result to come back: 2000 ms becomes 3000. If even that passes, owner is false in
    // the returned value and the caller takes no further step.
    if (!done_.wait_for(lock, timeout + std::chrono::seconds(1), [&] { return handover_result_.has_value(); }))
      return {};
    return *handover_result_;
  }

 private:
  // Runs its setup once; a joinable thread marks it as done. The X calls here come before the
  // thread exists, and afterwards only that thread makes calls on display_, so two threads do not
  // use the connection at the same time.
  std::expected<void, std::string> start() {
    if (thread_.joinable()) return {};
    display_ = open_display(display_name_);
    if (!display_) return std::unexpected("Cannot open display");
    // Non-blocking, so that the draining read in loop() returns when the pipe is empty instead of
    // hanging, and close-on-exec, so that child processes such as xclip do not inherit it.
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected("pipe failed");
    Display* d = display_.get();
    XSetWindowAttributes attrs{};
    // server_time() waits for a PropertyNotify on this window and would block forever without this
    // mask.
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    clipboard_ = atom(d, "CLIPBOARD");
    targets_ = atom(d, "TARGETS");
    timestamp_atom_ = atom(d, "TIMESTAMP");
    stamp_property_ = atom(d, "_VELTO_TIMESTAMP");
    XFlush(d);
    thread_ = std::thread([this] { loop(); });
    return {};
  }

  void wake() {
    // A byte written while the thread is busy stays in the pipe and makes its next poll() return
    // at once, so the request is not missed. If the pipe is full the failed write can be ignored,
    // since the thread is due to wake anyway.
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
  }

  // A server timestamp: the time of a property change on our own window.
  Time server_time() {
    Display* d = display_.get();
    unsigned char zero = 0;
    // Replacing the property with zero bytes still raises PropertyNotify, whose time field is the
    // server's clock. XWindowEvent sends the request, blocks for that event and leaves events of
    // other kinds in the queue for loop().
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
      // The request is taken and its flag cleared in one locked step, before the X calls, so a
      // later serve() can post a new one without it being wiped here.
      std::lock_guard lock(mutex_);
      formats = std::move(pending_);
      has_pending_ = false;
    }
    served_.clear();
    for (auto& f : formats)
      served_.push_back({atom(d, f.target.c_str()), atom(d, f.type.c_str()), f.format, std::move(f.bytes)});
    // ICCCM asks for a real timestamp when taking a selection, not CurrentTime; the same value
    // later answers TIMESTAMP requests.
    owned_since_ = server_time();
    if (served_.empty()) {
      XSetSelectionOwner(d, clipboard_, None, owned_since_);
      finish("");
      return;
    }
    XSetSelectionOwner(d, clipboard_, window_, owned_since_);
    // XSetSelectionOwner reports nothing back, and the X server ignores a request older than the
    // last ownership change, so the owner is queried to learn whether the call took effect.
    if (XGetSelectionOwner(d, clipboard_) != window_) {
      served_.clear();
      finish("another client holds the selection");
      return;
    }
    finish("");
  }

  // Answers one request by writing the data into a property of the requestor's window and then
  // sending SelectionNotify. reply.property starts as None, meaning refused, and is set just where
  // data was written, so an unknown target, an oversized format or a selection no longer served
  // still gets a reply and the client does not wait in vain.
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
    ErrorTrap trap(d);  // the requestor may be gone already
    if (req.selection == clipboard_ && !served_.empty()) {
      if (req.target == targets_) {
        // The two targets the server answers itself come first. The formats from snapshot() do not
        // repeat them, because is_meta_target() filtered both out.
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
          const size_t limit =
              static_cast<size_t>(std::max(XExtendedMaxRequestSize(d), XMaxRequestSize(d))) * 4;
          // The request limits are counted in 4-byte units, and the extended one is 0 without
          // BIG-REQUESTS, hence the maximum of both. 65,535 units make 262,140 bytes; 64 are kept
          // for the request's own fields, leaving 262,076 for data.
          if (bytes.size() + 64 <= limit) {
            const int unit = f.format / 8;
            if (f.format == 32) {
              // Xlib takes 32-bit items as longs.
              std::vector<long> items(bytes.size() / 4);
              // memcpy reads each packed 4-byte item without relying on alignment; 12 bytes become
              // 3 longs, which take 24 bytes on 64-bit Linux.
              for (size_t i = 0; i < items.size(); ++i) {
                std::uint32_t v;
                std::memcpy(&v, bytes.data() + i * 4, 4);
                items[i] = static_cast<long>(v);
              }
              XChangeProperty(d, req.requestor, property, f.type, 32, PropModeReplace,
                              reinterpret_cast<unsigned char*>(items.data()),
                              static_cast<int>(items.size()));
            } else {
              XChangeProperty(d, req.requestor, property, f.type, f.format, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(bytes.data()),
                              static_cast<int>(bytes.size() / unit));
            }
            reply.property = property;
          } else {
            std::fprintf(stderr, "[Clipboard] Restored format too large to serve (%zu bytes)\n",
                         bytes.size());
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
    // Shared by loop(), which ignores the return value, and save_to_manager(), which needs it to
    // spot the manager's answer while it keeps serving requests.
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
    // The order is a preference: the explicit UTF-8 targets are tried before STRING, which is
    // Latin-1 by convention. Only 8-bit formats qualify, as their bytes can be passed to xclip as
    // they are.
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
    // Without an owner of CLIPBOARD_MANAGER there is nobody to ask, and returning here spares the
    // caller the full timeout.
    if (XGetSelectionOwner(d, manager) == None) return false;
    XConvertSelection(d, manager, atom(d, "SAVE_TARGETS"), atom(d, "_VELTO_SAVE_TARGETS"), window_, CurrentTime);
    XFlush(d);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int xfd = ConnectionNumber(d);
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d)) {
        XEvent ev;
        XNextEvent(d, &ev);
        // A SelectionNotify for another selection is passed over. The manager's own requests for
        // TARGETS and the formats reach answer() through handle() in this same loop; without that
        // the manager would wait for data that does not come.
        if (handle(ev) && ev.xselection.selection == manager) return ev.xselection.property != None;
      }
      // The deadline can pass between the loop test and this line, and a negative timeout would
      // make poll() wait forever; a remainder under 1 ms would round to 0 and spin. The lower
      // bound of 1 prevents both.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
    // served_ alone is not enough: a SelectionClear may still be unread, so the X server is asked
    // whether the window really owns the clipboard.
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
      // take_over() and run_hand_over() lock mutex_ themselves, so it has to be free here. A
      // restore is carried out before a hand-over seen in the same round, which then covers the
      // new content.
      if (pending) take_over();
      if (handover) run_hand_over();
      // Events that Xlib has already read into its queue do not make the socket readable, so the
      // queue must be empty before poll() or they would sit there until something else arrives.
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
  // Used by the server thread alone and therefore not guarded. Empty means nothing is served.
  std::vector<Served> served_;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Guards the request and result fields below, which callers and the server thread share.
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<ClipboardFormat> pending_;
  bool has_pending_ = false;
  // Unset while the request is open; an empty message means success and other text is the error.
  std::optional<std::string> result_;
  bool handover_requested_ = false;
  std::chrono::milliseconds handover_timeout_{0};
  std::optional<HandOver> handover_result_;
};

XclipClipboard::XclipClipboard(std::string display_name, Options options)
    : display_name_(std::move(display_name)), options_(std::move(options)) {}

// Destroys server_ as well, which stops and joins its thread; a restored clipboard is no longer
// served from then on.
XclipClipboard::~XclipClipboard() = default;

void XclipClipboard::hand_over() {
  SelectionServer* server;
  {
    std::lock_guard lock(mutex_);
    server = server_.get();
  }
  if (!server) return;  // this process never served the clipboard
  const SelectionServer::HandOver result = server->hand_over(options_.write_timeout);
  if (!result.owner || result.saved) return;
  if (!result.text) {
    std::fprintf(stderr, "[Clipboard] No clipboard manager runs: the restored clipboard ends with the program\n");
    return;
  }
  // Called without mutex_, which owner() inside write_text() takes for itself.
  if (auto written = write_text(*result.text); !written)
    std::fprintf(stderr, "[Clipboard] Failed to hand the clipboard on: %s\n", written.error().c_str());
}

std::optional<std::string> XclipClipboard::read_target(const std::string& target,
                                                       std::chrono::milliseconds timeout,
                                                       bool* timed_out) {
  std::vector<std::string> argv{options_.xclip, "-selection", options_.selection, "-o"};
  if (!target.empty()) {
    argv.push_back("-t");
    argv.push_back(target);
  }
  if (!display_name_.empty()) {
    argv.push_back("-display");
    argv.push_back(display_name_);
  }
  posix::ChildOptions child;
  child.timeout = timeout;
  auto result = posix::run_child(argv, child);
  if (!result) return std::nullopt;
  if (result->timed_out) {
    if (timed_out) *timed_out = true;
    return std::nullopt;
  }
  if (result->exit_status != 0) return std::nullopt;
  return std::move(result->out);
}

std::optional<std::string> XclipClipboard::read_text() {
  bool timed_out = false;
  auto text = read_target("", options_.read_timeout, &timed_out);
  if (timed_out) {
    std::fprintf(stderr, "[Clipboard] The clipboard owner did not answer within %lld ms\n",
                 static_cast<long long>(options_.read_timeout.count()));
  }
  if (!text || !velto::is_valid_utf8(*text)) return std::nullopt;
  return text;
}

unsigned long XclipClipboard::owner() {
  std::lock_guard lock(mutex_);
  if (!query_display_) query_display_ = open_display(display_name_);
  if (!query_display_) return 0;
  Display* d = query_display_.get();
  std::string name = options_.selection;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return XGetSelectionOwner(d, atom(d, name.c_str()));
}

std::expected<void, std::string> XclipClipboard::write_text(const std::string& text) {
  const unsigned long owner_before = owner();
  std::vector<std::string> argv{options_.xclip, "-selection", options_.selection, "-i"};
  if (!display_name_.empty()) {
    argv.push_back("-display");
    argv.push_back(display_name_);
  }
  posix::ChildOptions child;
  child.input = text;
  // xclip stays behind as the clipboard's owner; with its output captured the
  // call would wait for that background process, so output goes nowhere.
  child.capture_output = false;
  child.timeout = options_.write_timeout;
  auto result = posix::run_child(argv, child);
  if (!result) return std::unexpected("xclip could not be started (" + options_.xclip + "): " + result.error());
  if (result->timed_out)
    return std::unexpected("xclip did not finish within " +
                           std::to_string(options_.write_timeout.count()) + " ms");
  // Killed, or it could not reach the display: the clipboard holds what it
  // held before, and a paste now would put that text in place of the user's.
  if (result->exit_status != 0)
    return std::unexpected(result->exit_status < 0 ? std::string("xclip was killed before it took the clipboard")
                                                   : "xclip failed (exit status " +
                                                         std::to_string(result->exit_status) + ")");
  // xclip's background process may take the selection only after the tool
  // has returned; a copy made in between would be overwritten by it. Wait
  // (bounded) until the clipboard has changed hands.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    const unsigned long now = owner();
    // Zero is skipped because it stands for no owner as well as for no display.
    if (now != 0 && now != owner_before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

namespace {
bool is_meta_target(const std::string& name) {
  static const char* const kMeta[] = {"TARGETS",        "MULTIPLE",         "TIMESTAMP",
                                      "SAVE_TARGETS",   "DELETE",           "INSERT_SELECTION",
                                      "INSERT_PROPERTY", "_VELTO_TIMESTAMP"};
  for (auto* m : kMeta)
    if (name == m) return true;
  return name.empty();
}
}  // namespace

Display* XclipClipboard::query_display() {
  if (!query_display_) query_display_ = open_display(display_name_);
  if (query_display_ && !requestor_) {
    Display* d = query_display_.get();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    requestor_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly,
                               CopyFromParent, CWEventMask, &attrs);
  }
  return query_display_.get();
}

namespace {

// Waits for an event of the type on the window, or the deadline.
bool wait_for_event(Display* d, Window w, int type, XEvent* ev,
                    std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (XCheckTypedWindowEvent(d, w, type, ev)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    XPending(d);  // reads what arrived into the queue
  }
}

// Takes a property off the window (deleting it), packed at its item size.
bool take_property(Display* d, Window w, Atom property, Atom* type, int* format, std::string* bytes) {
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, type, format,
                         &count, &after, &data) != Success)
    return false;
  bytes->clear();
  if (data) {
    // Xlib hands 32-bit items over as longs, so they are cut to 4 bytes here;
    // SelectionServer::answer() widens them again.
    if (*format == 32) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      for (unsigned long i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint32_t>(items[i]);
        bytes->append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      bytes->assign(reinterpret_cast<char*>(data), count * static_cast<unsigned long>(*format / 8));
    }
    XFree(data);
  }
  return true;
}

std::string atom_name(Display* d, Atom a) {
  if (a == None) return {};
  char* name = XGetAtomName(d, a);
  std::string result = name ? name : "";
  if (name) XFree(name);
  return result;
}

}  // namespace

std::optional<ClipboardFormat> XclipClipboard::convert(const std::string& target,
                                                       std::chrono::steady_clock::time_point deadline,
                                                       bool* timed_out) {
  Display* d = query_display();
  if (!d) return std::nullopt;
  const Atom property = atom(d, "_VELTO_SNAPSHOT");
  const Atom incr = atom(d, "INCR");
  // An owner that did not answer in time may answer later: drop those late
  // answers, or this request would take one (its property already gone) for
  // its own and every snapshot after it would fail the same way.
  XSync(d, False);
  XEvent late;
  while (XCheckTypedWindowEvent(d, requestor_, SelectionNotify, &late)) {
  }
  XDeleteProperty(d, requestor_, property);
  XConvertSelection(d, atom(d, "CLIPBOARD"), atom(d, target.c_str()), property, requestor_,
                    CurrentTime);
  XFlush(d);
  const Atom wanted = atom(d, target.c_str());
  XEvent ev;
  do {  // a late answer to an earlier request that timed out is skipped
    if (!wait_for_event(d, requestor_, SelectionNotify, &ev, deadline)) {
      *timed_out = true;
      return std::nullopt;
    }
  } while (ev.xselection.target != wanted);
  if (ev.xselection.property == None) return std::nullopt;  // refused
  ClipboardFormat result;
  result.target = target;
  Atom type = None;
  int format = 8;
  // Drop PropertyNotify events from before the answer: only the incremental
  // transfer below waits for them.
  XEvent stale;
  while (XCheckTypedWindowEvent(d, requestor_, PropertyNotify, &stale)) {
  }
  // The deletion starts an incremental transfer, so its first piece may be announced right after
  // this call; the stale events must be gone before it.
  if (!take_property(d, requestor_, property, &type, &format, &result.bytes)) return std::nullopt;
  if (type == incr) {
    // Large data comes in pieces: each deletion asks for the next; an empty
    // piece ends it.
    result.bytes.clear();
    for (;;) {
      XEvent notify;
      if (!wait_for_event(d, requestor_, PropertyNotify, &notify, deadline)) {
        *timed_out = true;
        return std::nullopt;
      }
      // Deleting a piece raises an event as well; only PropertyNewValue announces data.
      if (notify.xproperty.atom != property || notify.xproperty.state != PropertyNewValue) continue;
      std::string piece;
      if (!take_property(d, requestor_, property, &type, &format, &piece)) return std::nullopt;
      if (piece.empty()) break;
      result.bytes += piece;
    }
  }
  result.type = atom_name(d, type);
  result.format = format;
  return result;
}

std::unique_ptr<ClipboardSnapshotData> XclipClipboard::snapshot() {
  auto snap = std::make_unique<ClipboardSnapshotData>();
  std::lock_guard lock(mutex_);
  if (!query_display()) {
    snap->state = ClipboardSnapshotData::State::Unreadable;
    return snap;
  }
  const auto budget_end = std::chrono::steady_clock::now() + options_.snapshot_budget;
  Display* d = query_display_.get();
  if (XGetSelectionOwner(d, atom(d, "CLIPBOARD")) == None) return snap;  // an empty clipboard
  bool timed_out = false;
  auto targets = convert("TARGETS", std::chrono::steady_clock::now() + options_.read_timeout,
                         &timed_out);
  if (!targets || targets->format != 32) {
    if (timed_out)
      std::fprintf(stderr,
                   "[Clipboard] The clipboard owner did not answer within %lld ms; its content "
                   "cannot be saved\n",
                   static_cast<long long>(options_.read_timeout.count()));
    snap->state = ClipboardSnapshotData::State::Unreadable;
    return snap;
  }
  for (size_t i = 0; i + 4 <= targets->bytes.size(); i += 4) {
    std::uint32_t a;
    std::memcpy(&a, targets->bytes.data() + i, 4);
    const std::string name = atom_name(d, a);
    if (is_meta_target(name)) continue;
    // Each format gets read_timeout but no more than is left of the budget: 2500 ms into a budget
    // of 3000, 500 ms remain even if read_timeout is 2000.
    const auto deadline =
        std::min(budget_end, std::chrono::steady_clock::now() + options_.read_timeout);
    if (std::chrono::steady_clock::now() >= budget_end) {
      std::fprintf(stderr, "[Clipboard] Saving the clipboard took too long; format %s left out\n",
                   name.c_str());
      continue;
    }
    bool slow = false;
    if (auto format = convert(name, deadline, &slow)) snap->formats.push_back(std::move(*format));
  }
  // Unreadable keeps restore() from touching the clipboard, whereas Empty would make it clear the
  // selection.
  snap->state = snap->formats.empty() ? ClipboardSnapshotData::State::Unreadable
                                      : ClipboardSnapshotData::State::Saved;
  return snap;
}

std::expected<void, std::string> XclipClipboard::restore(const ClipboardSnapshotData& snapshot) {
  if (snapshot.state == ClipboardSnapshotData::State::Unreadable) {
    std::fprintf(stderr, "[Clipboard] Nothing to restore: the saved clipboard could not be read\n");
    return {};
  }
  std::unique_lock lock(mutex_);
  if (!server_) server_ = std::make_unique<SelectionServer>(display_name_);
  // serve() can block for write_timeout, so the lock ends here and owner() stays usable meanwhile.
  lock.unlock();
  auto result = snapshot.state == ClipboardSnapshotData::State::Empty
                    ? server_->clear(options_.write_timeout)
                    : server_->serve(snapshot.formats, options_.write_timeout);
  if (!result) return std::unexpected("Failed to restore the clipboard: " + result.error());
  return {};
}

}  // namespace velto::x11
