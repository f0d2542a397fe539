/*
 * Reads, writes, saves and restores Wayland selections for callers on other threads, by handing
 * requests to one lazily made connection whose thread talks to the compositor. Reading goes in
 * steps: list the types, ask for some of them with the change count of that listing, then drain
 * the pipes here on the caller's thread. Writing sets the selection and then syncs, so success
 * means the compositor has handled it. Each operation fixes a deadline at its start and gives
 * later steps what is left of it. At the end of the program, hand_over passes text that is still
 * served to another process.
 */
#include "platform/linux/wayland/data_control.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/utf8.hpp"
#include "platform/linux/wayland/data_control_connection.hpp"
#include "posix/child_process.hpp"

namespace velto::wl {
namespace {

using data_control::Clock;
using data_control::Incoming;
using data_control::left_until;

// The best text type of a list; empty when it has none.
std::string best_text_type(const std::vector<std::string>& types) {
  // The outer loop runs over our preference, so the owner's order does not matter: from "STRING",
  // "text/plain" it picks "text/plain".
  for (const char* wanted : kTextMimeTypes)
    if (std::ranges::find(types, wanted) != types.end()) return wanted;
  return {};
}

// Reads the pipes until each has ended, the deadline passed, or no pipe
// moved for `idle` (an owner that stopped answering). Closes every pipe.
// True when every pipe ended.
bool read_all(std::vector<Incoming>& pipes, Clock::time_point deadline, std::chrono::milliseconds idle) {
  // Two limits in one: `idle_end` moves on with each piece of data but never past the deadline.
  // With a deadline at 3000 ms and an idle time of 2000, data at 500 moves it to 2500, and data at
  // 1500 only to 3000.
  auto idle_end = std::min(deadline, Clock::now() + idle);
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Incoming*> open;
    for (Incoming& p : pipes) {
      if (p.done || p.fd < 0) continue;
      fds.push_back({p.fd, POLLIN, 0});
      open.push_back(&p);
    }
    if (fds.empty()) break;
    const auto left = left_until(idle_end);
    if (left.count() <= 0) break;
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // A closed write end shows up as POLLHUP even though only POLLIN was asked for, so any event
      // leads to a read, which then reports the end. One read per pipe and turn lets all of them
      // advance together.
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        open[i]->bytes.append(buf, static_cast<std::size_t>(n));
        idle_end = std::min(deadline, Clock::now() + idle);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        open[i]->done = true;
      }
    }
  }
  bool all = true;
  for (Incoming& p : pipes) {
    all = all && p.done;
    // Unfinished pipes are closed too, so an owner still writing gets an error instead of filling
    // a pipe nobody reads.
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
  }
  return all;
}

}  // namespace

DataControl::DataControl(std::string display_name, Options options)
    : display_name_(std::move(display_name)), options_(std::move(options)) {}

// Defined here because destroying the unique_ptr needs the complete Connection, which the header
// only declares.
DataControl::~DataControl() = default;

// The lock is held while connecting, so other callers wait for the first attempt. `connection_` is
// set at most once, which keeps the returned pointer valid after the lock is released, for as long
// as this object lives.
DataControl::Connection* DataControl::connection() {
  std::lock_guard lock(start_mutex_);
  if (!tried_) {
    // Set before the attempt, so a failure is final: later calls return null at once instead of
    // waiting for the timeout again.
    tried_ = true;
    DisplayPtr display = connect_display(display_name_);
    if (!display) {
      std::fprintf(stderr, "[Clipboard] Cannot connect to the Wayland compositor\n");
      return nullptr;
    }
    auto connection = data_control::connect(std::move(display), options_.write_timeout, options_.read_timeout);
    if (!connection) {
      std::fprintf(stderr, "[Clipboard] The Wayland compositor did not answer\n");
      return nullptr;
    }
    if (!connection->available(SelectionKind::Clipboard))
      std::fprintf(stderr, "[Clipboard] The compositor offers no data-control: the clipboard cannot be used\n");
    connection_ = std::move(connection);
  }
  return connection_.get();
}

std::string DataControl::protocol() {
  Connection* c = connection();
  return c && c->available(SelectionKind::Clipboard) ? c->protocol() : "";
}

bool DataControl::available(SelectionKind kind) {
  Connection* c = connection();
  return c && c->available(kind);
}

std::optional<std::string> DataControl::read_text(SelectionKind kind) {
  Connection* c = connection();
  if (!c || !c->available(kind)) return std::nullopt;
  // One deadline spans listing, asking and reading: if listing took 1500 of 2000 ms, the other two
  // share 500.
  const auto deadline = Clock::now() + options_.read_timeout;
  auto listing = c->list(kind, options_.read_timeout);
  if (!listing || !listing->types) return std::nullopt;
  const std::string mime = best_text_type(*listing->types);
  if (mime.empty()) return std::nullopt;
  // The change count ties the request to the listing. If another owner took over in between, no
  // pipes come back, rather than data from an owner that may not have this type.
  auto pipes = c->receive(kind, listing->change, {mime}, left_until(deadline));
  if (pipes.empty()) return std::nullopt;
  if (!read_all(pipes, deadline, options_.read_timeout)) {
    std::fprintf(stderr, "[Clipboard] The selection's owner did not answer within %lld ms\n",
                 static_cast<long long>(options_.read_timeout.count()));
    return std::nullopt;
  }
  // The owner may send other encodings, above all as "STRING", which is traditionally Latin-1:
  // there "é" is the single byte 0xE9, which is not valid UTF-8.
  if (!velto::is_valid_utf8(pipes[0].bytes)) return std::nullopt;
  return std::move(pipes[0].bytes);
}

std::expected<void, std::string> DataControl::write_text(const std::string& text, SelectionKind kind) {
  Connection* c = connection();
  if (!c || !c->available(kind))
    return std::unexpected(kind == SelectionKind::Clipboard
                               ? "the compositor offers no data-control"
                               : "the compositor offers no primary selection through data-control");
  std::vector<MimeData> types;
  // Each type gets its own copy of the text. An empty text still makes a non-empty list, so the
  // selection is then held with empty text, not cleared.
  for (const char* mime : kTextMimeTypes) types.push_back({mime, text});
  const auto deadline = Clock::now() + options_.write_timeout;
  // `set` only has the thread issue the request; `sync` waits until the compositor has handled it.
  // After a timeout the queued request may still take effect, so an error does not prove that the
  // selection is unchanged.
  if (!c->set(kind, std::move(types), options_.write_timeout) || !c->sync(left_until(deadline)))
    return std::unexpected("the compositor did not take the selection within " +
                           std::to_string(options_.write_timeout.count()) + " ms");
  return {};
}

std::unique_ptr<ClipboardSnapshotData> DataControl::snapshot() {
  auto snap = std::make_unique<ClipboardSnapshotData>();
  Connection* c = connection();
  if (!c || !c->available(SelectionKind::Clipboard)) {
    snap->state = ClipboardSnapshotData::State::Unreadable;
    return snap;
  }
  const auto deadline = Clock::now() + options_.snapshot_budget;
  auto listing = c->list(SelectionKind::Clipboard, options_.read_timeout);
  if (!listing) {
    snap->state = ClipboardSnapshotData::State::Unreadable;
    return snap;
  }
  if (!listing->types || listing->types->empty()) return snap;  // an empty clipboard
  // All types at once: an owner that answers costs one wait, one that does
  // not costs the read timeout once, not once per type.
  auto pipes = c->receive(SelectionKind::Clipboard, listing->change, *listing->types, left_until(deadline));
  if (!read_all(pipes, deadline, options_.read_timeout)) {
    std::fprintf(stderr,
                 "[Clipboard] The clipboard's owner did not give every type within %lld ms; those it "
                 "did not finish are left out\n",
                 static_cast<long long>(options_.read_timeout.count()));
  }
  // Only finished types are kept, so a cut-off one is never restored as if whole: of three types
  // with two finished, two are saved.
  for (Incoming& p : pipes)
    if (p.done) snap->types.push_back({std::move(p.mime), std::move(p.bytes)});
  // Types were listed but none arrived: that must not count as Empty, because restoring an Empty
  // snapshot clears the clipboard.
  snap->state = snap->types.empty() ? ClipboardSnapshotData::State::Unreadable : ClipboardSnapshotData::State::Saved;
  return snap;
}

std::expected<void, std::string> DataControl::restore(const ClipboardSnapshotData& snapshot) {
  if (snapshot.state == ClipboardSnapshotData::State::Unreadable) {
    std::fprintf(stderr, "[Clipboard] Nothing to restore: the saved clipboard could not be read\n");
    return {};
  }
  Connection* c = connection();
  if (!c || !c->available(SelectionKind::Clipboard))
    return std::unexpected("Failed to restore the clipboard: the compositor offers no data-control");
  const auto deadline = Clock::now() + options_.write_timeout;
  // An Empty snapshot has no types, and setting an empty list clears the clipboard. The types are
  // copied, so the same snapshot can be restored again.
  if (!c->set(SelectionKind::Clipboard, snapshot.types, options_.write_timeout) || !c->sync(left_until(deadline)))
    return std::unexpected("Failed to restore the clipboard: the compositor did not answer in time");
  return {};
}

std::uint64_t DataControl::changes(SelectionKind kind) {
  Connection* c = connection();
  return c ? c->changes(kind) : 0;
}

// Take `seen` from changes() before the action that should cause the change. With 4 seen and the
// count already at 5, this returns at once; a count read after the event would wait for another
// one.
bool DataControl::wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) {
  Connection* c = connection();
  if (!c) {
    std::this_thread::sleep_for(bound);  // as long as a wait that saw nothing
    return false;
  }
  return c->wait_for_change(kind, seen, bound);
}

void DataControl::hand_over() {
  Connection* c;
  {
    std::lock_guard lock(start_mutex_);
    // Takes the pointer directly instead of calling connection(), so ending the program does not
    // open a connection just for this.
    c = connection_.get();
  }
  if (!c) return;  // never used
  for (SelectionKind kind : {SelectionKind::Clipboard, SelectionKind::Primary}) {
    const auto text = c->served_text(kind, options_.write_timeout);
    if (!text) continue;  // this process serves nothing there
    const char* what = kind == SelectionKind::Clipboard ? "clipboard" : "primary selection";
    if (text->empty()) {
      std::fprintf(stderr, "[Clipboard] The %s holds no text: it ends with the program\n", what);
      continue;
    }
    std::vector<std::string> argv;
    // Points the tool at the same compositor, as in "env WAYLAND_DISPLAY=wayland-1 wl-copy
    // --primary". Without a name it is left to the inherited environment.
    if (!display_name_.empty()) argv = {"env", "WAYLAND_DISPLAY=" + display_name_};
    argv.push_back(options_.wl_copy);
    if (kind == SelectionKind::Primary) argv.push_back("--primary");
    posix::ChildOptions child;
    child.input = *text;
    // wl-copy stays behind serving the text; with its output captured the
    // call would wait for that background process.
    child.capture_output = false;
    child.timeout = options_.write_timeout;
    // Counted before the tool starts, so a takeover that happens while it still runs is seen by
    // the wait below.
    const std::uint64_t seen = c->changes(kind);
    auto result = posix::run_child(argv, child);
    if (!result || result->timed_out || result->exit_status != 0) {
      std::fprintf(stderr, "[Clipboard] Failed to hand the %s on to %s\n", what, options_.wl_copy.c_str());
      continue;
    }
    // wl-copy's background process takes the selection after the tool has
    // returned: wait (bounded) so this process does not end before it has.
    c->wait_for_change(kind, seen, std::chrono::milliseconds(500));
  }
}

}  // namespace velto::wl
