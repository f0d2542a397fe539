/*
 * Moves clipboard content between an X11 selection and the program. Plain text goes through short
 * xclip runs in read_text() and write_text(), while snapshot() talks to the selection owner over
 * query_display_ and collects its formats through convert(). restore() gives such a snapshot to a
 * SelectionServer, created on first use, and hand_over() passes the served content on before the
 * process ends. mutex_ is not recursive: snapshot() holds it through its conversions, owner()
 * takes it for itself, and write_text() calls owner(), so write_text() must be entered without it.
 */
#include "platform/linux/x11/xclip_clipboard.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/utf8.hpp"
#include "platform/linux/x11/display.hpp"
#include "platform/linux/x11/selection_server.hpp"
#include "posix/child_process.hpp"

namespace velto::x11 {

XclipClipboard::XclipClipboard(std::string display_name, Options options)
    : display_name_(std::move(display_name)), options_(std::move(options)) {}

// Defined here because the header only forward-declares SelectionServer, and unique_ptr needs the
// complete type to delete it.
XclipClipboard::~XclipClipboard() = default;

void XclipClipboard::hand_over() {
  SelectionServer* server;
  {
    // Only the pointer is read under the lock. write_text() below reaches owner(), which locks
    // mutex_ again, so holding it for the whole method would deadlock.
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
  if (auto written = write_text(*result.text); !written)
    std::fprintf(stderr, "[Clipboard] Failed to hand the clipboard on: %s\n", written.error().c_str());
}

// Runs xclip once to print the selection. A failed start, a timeout and a nonzero exit all come
// back as nullopt; timed_out, which may be null, is what tells a silent owner from the other two.
std::optional<std::string> XclipClipboard::read_target(const std::string& target, std::chrono::milliseconds timeout,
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
  // xclip takes the selection name in lower case, but X atom names are case-sensitive and the
  // selection atoms are CLIPBOARD and PRIMARY, so "clipboard" has to become "CLIPBOARD" before the
  // lookup.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return XGetSelectionOwner(d, atom(d, name.c_str()));
}

std::expected<void, std::string> XclipClipboard::write_text(const std::string& text) {
  // Noted before xclip starts, so that the loop at the end can tell a new owner from the old one
  // even when the change happens while run_child() is still running.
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
    return std::unexpected("xclip did not finish within " + std::to_string(options_.write_timeout.count()) + " ms");
  // Killed, or it could not reach the display: the clipboard holds what it
  // held before, and a paste now would put that text in place of the user's.
  if (result->exit_status != 0)
    return std::unexpected(result->exit_status < 0
                               ? std::string("xclip was killed before it took the clipboard")
                               : "xclip failed (exit status " + std::to_string(result->exit_status) + ")");
  // xclip's background process may take the selection only after the tool
  // has returned; a copy made in between would be overwritten by it. Wait
  // (bounded) until the clipboard has changed hands.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < deadline) {
    const unsigned long now = owner();
    // 0 means no owner or no display and does not count as a change. If ownership moves to another
    // window the loop ends at the next check; if it never moves, the 500 ms run out and the write
    // still counts as done.
    if (now != 0 && now != owner_before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return {};
}

namespace {
// These targets are requests to the owner and not content. Converting DELETE or INSERT_SELECTION
// would ask the owner to act on its data, and MULTIPLE needs a parameter list, so snapshot() must
// skip them. An atom without a name is skipped too.
bool is_meta_target(const std::string& name) {
  static const char* const kMeta[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                      "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_VELTO_TIMESTAMP"};
  for (auto* m : kMeta)
    if (name == m) return true;
  return name.empty();
}
}  // namespace

Display* XclipClipboard::query_display() {
  if (!query_display_) query_display_ = open_display(display_name_);
  // Tested apart from the connection because owner() may have opened query_display_ without
  // creating this window. PropertyChangeMask is what lets convert() see the pieces of an
  // incremental transfer arrive.
  if (query_display_ && !requestor_) {
    Display* d = query_display_.get();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    requestor_ =
        XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
  }
  return query_display_.get();
}

namespace {

// Waits for an event of the type on the window, or the deadline.
bool wait_for_event(Display* d, Window w, int type, XEvent* ev, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // The queue is searched before sleeping, since an event Xlib has already read no longer makes
    // the socket readable. Each sleep lasts at most 50 ms: with 120 ms left the first poll waits
    // up to 50, and the remaining time is then computed afresh.
    if (XCheckTypedWindowEvent(d, w, type, ev)) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
  if (XGetWindowProperty(d, w, property, 0, LONG_MAX / 4, True, AnyPropertyType, type, format, &count, &after, &data) !=
      Success)
    return false;
  bytes->clear();
  if (data) {
    // Xlib returns 32-bit items as unsigned long, 8 bytes each on 64-bit Linux, so they are
    // narrowed one by one: 3 atoms arrive as 24 bytes and are stored as 12. For 16-bit items the
    // count is scaled instead, 3 items giving 6 bytes.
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
  XConvertSelection(d, atom(d, "CLIPBOARD"), atom(d, target.c_str()), property, requestor_, CurrentTime);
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
  // Deleting the property here is also the signal for an incremental owner to send its first
  // piece, so the stale events have to be drained before this call; draining afterwards could
  // discard the notice of that piece.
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
      // Our own deletions raise PropertyNotify too, with state PropertyDelete; reading on those
      // would find no property and take the empty result for the end of the data.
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
  // The budget starts before TARGETS is asked for, so that request spends from it. With the
  // defaults, if TARGETS takes 1500 ms, the first format gets until 3000 ms and not until 3500.
  const auto budget_end = std::chrono::steady_clock::now() + options_.snapshot_budget;
  Display* d = query_display_.get();
  if (XGetSelectionOwner(d, atom(d, "CLIPBOARD")) == None) return snap;  // an empty clipboard
  bool timed_out = false;
  auto targets = convert("TARGETS", std::chrono::steady_clock::now() + options_.read_timeout, &timed_out);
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
    const auto deadline = std::min(budget_end, std::chrono::steady_clock::now() + options_.read_timeout);
    if (std::chrono::steady_clock::now() >= budget_end) {
      std::fprintf(stderr, "[Clipboard] Saving the clipboard took too long; format %s left out\n", name.c_str());
      continue;
    }
    bool slow = false;
    if (auto format = convert(name, deadline, &slow)) snap->formats.push_back(std::move(*format));
  }
  // Formats that fail are left out, and one success is enough for Saved. With none, the state is
  // Unreadable and not Empty, because restore() clears the clipboard for Empty but leaves it alone
  // for Unreadable.
  snap->state = snap->formats.empty() ? ClipboardSnapshotData::State::Unreadable : ClipboardSnapshotData::State::Saved;
  return snap;
}

std::expected<void, std::string> XclipClipboard::restore(const ClipboardSnapshotData& snapshot) {
  if (snapshot.state == ClipboardSnapshotData::State::Unreadable) {
    std::fprintf(stderr, "[Clipboard] Nothing to restore: the saved clipboard could not be read\n");
    return {};
  }
  std::unique_lock lock(mutex_);
  if (!server_) server_ = std::make_unique<SelectionServer>(display_name_);
  // Released before the server call, which is given write_timeout to finish, so owner() and
  // snapshot() are not held up meanwhile.
  lock.unlock();
  auto result = snapshot.state == ClipboardSnapshotData::State::Empty
                    ? server_->clear(options_.write_timeout)
                    : server_->serve(snapshot.formats, options_.write_timeout);
  if (!result) return std::unexpected("Failed to restore the clipboard: " + result.error());
  return {};
}

}  // namespace velto::x11
