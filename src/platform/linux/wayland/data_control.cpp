#include "platform/linux/wayland/data_control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <thread>

#include "base/utf8.hpp"
#include "platform/linux/wayland/connection.hpp"
#include "posix/child_process.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace velto::wl {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// The best text type of a list; empty when it has none.
std::string best_text_type(const std::vector<std::string>& types) {
  for (const char* wanted : kTextMimeTypes)
    if (std::ranges::find(types, wanted) != types.end()) return wanted;
  return {};
}

// One pipe the selection's owner writes a type into.
struct Incoming {
  std::string mime;
  int fd = -1;
  std::string bytes;
  bool done = false;  // end of data reached
};

// Reads the pipes until each has ended, the deadline passed, or no pipe
// moved for `idle` (an owner that stopped answering). Closes every pipe.
// True when every pipe ended.
bool read_all(std::vector<Incoming>& pipes, Clock::time_point deadline, std::chrono::milliseconds idle) {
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
    if (p.fd >= 0) ::close(p.fd);
    p.fd = -1;
  }
  return all;
}

}  // namespace

// The connection and its thread. Every Wayland object is touched on the
// thread only: the public calls hand it tasks and wait for them (bounded).
class DataControl::Connection {
 public:
  Connection(DisplayPtr display, std::chrono::milliseconds write_timeout)
      : display_(std::move(display)), write_timeout_(write_timeout) {}
  ~Connection() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake();
      thread_.join();
    }
    for (Outgoing& w : writes_) ::close(w.fd);
    for (auto& s : sources_) zwlr_data_control_source_v1_destroy(s->proxy);
    for (auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    globals_.reset();
    for (int fd : wake_pipe_)
      if (fd >= 0) ::close(fd);
  }

  // Binds the seat and the manager and takes the selections as they are
  // now (not counted as changes), then starts the thread.
  bool start(std::chrono::milliseconds bound) {
    wl_display* d = display_.get();
    globals_ = Globals::list(d, bound);
    if (!globals_) return false;
    seat_ = static_cast<wl_seat*>(globals_->bind(&wl_seat_interface, 1, 1));
    manager_ = static_cast<zwlr_data_control_manager_v1*>(
        globals_->bind(&zwlr_data_control_manager_v1_interface, 1, 2, &manager_version_));
    if (seat_ && manager_) {
      device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
      static const zwlr_data_control_device_v1_listener kDevice = {on_data_offer, on_selection, on_finished,
                                                                    on_primary_selection};
      zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
      if (!roundtrip(d, bound)) return false;
      usable_ = device_ != nullptr;
    }
    clipboard_changes_ = primary_changes_ = 0;
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  bool available(SelectionKind kind) const {
    return usable_ && (kind == SelectionKind::Clipboard || manager_version_ >= 2);
  }

  // Runs `task` on the thread and returns its result; nullopt when the
  // thread did not get to it within `bound` or the connection broke.
  template <typename R>
  std::optional<R> call(std::function<R()> task, std::chrono::milliseconds bound) {
    auto result = std::make_shared<std::optional<R>>();
    std::unique_lock lock(mutex_);
    if (broken_) return std::nullopt;
    tasks_.push_back([this, result, task = std::move(task)] {
      R value = task();
      std::lock_guard inner(mutex_);
      *result = std::move(value);
      changed_.notify_all();
    });
    lock.unlock();
    wake();
    lock.lock();
    changed_.wait_for(lock, bound, [&] { return result->has_value() || broken_; });
    return *result;
  }

  // Waits until the compositor has handled every request sent so far.
  bool sync(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    auto done = std::make_shared<bool>(false);
    auto sent = call<bool>(
        [this, done] {
          wl_callback* callback = wl_display_sync(display_.get());
          if (!callback) return false;
          static const wl_callback_listener kListener = {[](void* data, wl_callback* cb, std::uint32_t) {
            std::unique_ptr<SyncWait> wait(static_cast<SyncWait*>(data));
            wl_callback_destroy(cb);
            std::lock_guard lock(wait->connection->mutex_);
            *wait->done = true;
            wait->connection->changed_.notify_all();
          }};
          wl_callback_add_listener(callback, &kListener, new SyncWait{this, done});
          return true;
        },
        left_until(deadline));
    if (!sent || !*sent) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, left_until(deadline), [&] { return *done || broken_; }) && *done;
  }

  // The selection as the thread knows it: which change it is (the count of
  // its kind) and the types its owner lists (nullopt: nobody holds it).
  struct Listing {
    std::uint64_t change = 0;
    std::optional<std::vector<std::string>> types;
  };
  std::optional<Listing> list(SelectionKind kind, std::chrono::milliseconds bound) {
    return call<Listing>(
        [this, kind] {
          Listing listing{count(kind), std::nullopt};
          if (zwlr_data_control_offer_v1* offer = current(kind)) listing.types = offers_[offer];
          return listing;
        },
        bound);
  }

  // Asks the owner for each type, one pipe each; empty when the selection
  // changed since it was listed.
  std::vector<Incoming> receive(SelectionKind kind, std::uint64_t change, const std::vector<std::string>& mimes,
                                std::chrono::milliseconds bound) {
    auto pipes = call<std::vector<Incoming>>(
        [this, kind, change, mimes] {
          std::vector<Incoming> out;
          zwlr_data_control_offer_v1* offer = current(kind);
          if (!offer || count(kind) != change) return out;
          for (const std::string& mime : mimes) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) break;
            // The request carries a copy of the write end: this process
            // keeps none, so the pipe ends when the owner closes its copy.
            zwlr_data_control_offer_v1_receive(offer, mime.c_str(), fds[1]);
            ::close(fds[1]);
            out.push_back({mime, fds[0], {}, false});
          }
          wl_display_flush(display_.get());
          return out;
        },
        bound);
    return pipes ? std::move(*pipes) : std::vector<Incoming>{};
  }

  // Serves the types as the selection from this process; an empty list
  // clears the selection.
  bool set(SelectionKind kind, std::vector<MimeData> types, std::chrono::milliseconds bound) {
    auto data = std::make_shared<const std::vector<MimeData>>(std::move(types));
    auto set = call<bool>(
        [this, kind, data] {
          zwlr_data_control_source_v1* proxy = nullptr;
          if (!data->empty()) {
            proxy = zwlr_data_control_manager_v1_create_data_source(manager_);
            static const zwlr_data_control_source_v1_listener kSource = {on_send, on_cancelled};
            auto source = std::make_unique<Source>(Source{this, proxy, kind, data});
            zwlr_data_control_source_v1_add_listener(proxy, &kSource, source.get());
            for (const MimeData& type : *data) zwlr_data_control_source_v1_offer(proxy, type.mime.c_str());
            sources_.push_back(std::move(source));
          }
          if (kind == SelectionKind::Clipboard)
            zwlr_data_control_device_v1_set_selection(device_, proxy);
          else
            zwlr_data_control_device_v1_set_primary_selection(device_, proxy);
          return true;
        },
        bound);
    return set && *set;
  }

  // The text of a selection this process still serves; nullopt when it
  // serves none; an empty string when what it serves holds no text.
  std::optional<std::string> served_text(SelectionKind kind, std::chrono::milliseconds bound) {
    auto text = call<std::optional<std::string>>(
        [this, kind]() -> std::optional<std::string> {
          for (auto it = sources_.rbegin(); it != sources_.rend(); ++it) {
            if ((*it)->kind != kind) continue;
            for (const char* wanted : kTextMimeTypes)
              for (const MimeData& type : *(*it)->data)
                if (type.mime == wanted) return type.bytes;
            return std::string();
          }
          return std::nullopt;
        },
        bound);
    return text ? *text : std::nullopt;
  }

  std::uint64_t changes(SelectionKind kind) { return count(kind); }

  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    const std::uint64_t& count = kind == SelectionKind::Clipboard ? clipboard_changes_ : primary_changes_;
    return changed_.wait_for(lock, bound, [&] { return count > seen; });
  }

 private:
  struct SyncWait {
    Connection* connection;
    std::shared_ptr<bool> done;  // guarded by mutex_
  };
  struct Source {
    Connection* connection;
    zwlr_data_control_source_v1* proxy;
    SelectionKind kind;
    std::shared_ptr<const std::vector<MimeData>> data;
  };
  // One answer to a `send`, written as the reader takes it.
  struct Outgoing {
    int fd;
    std::shared_ptr<const std::vector<MimeData>> data;  // keeps `bytes` alive
    const std::string* bytes;
    std::size_t written = 0;
    Clock::time_point deadline;
  };

  std::uint64_t count(SelectionKind kind) {
    std::lock_guard lock(mutex_);
    return kind == SelectionKind::Clipboard ? clipboard_changes_ : primary_changes_;
  }

  zwlr_data_control_offer_v1* current(SelectionKind kind) const {
    return kind == SelectionKind::Clipboard ? clipboard_offer_ : primary_offer_;
  }

  void wake() {
    char b = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &b, 1);
  }

  void loop() {
    // A reader that closes its pipe early must cost a failed write here, not
    // the process (the signal goes to the thread that wrote).
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    wl_display* d = display_.get();
    for (;;) {
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        tasks.swap(tasks_);
      }
      for (auto& task : tasks) task();
      while (wl_display_prepare_read(d) != 0) wl_display_dispatch_pending(d);
      const bool backlog = wl_display_flush(d) < 0 && errno == EAGAIN;
      std::vector<pollfd> fds{{wl_display_get_fd(d), static_cast<short>(POLLIN | (backlog ? POLLOUT : 0)), 0},
                              {wake_pipe_[0], POLLIN, 0}};
      int timeout = -1;
      for (const Outgoing& w : writes_) {
        fds.push_back({w.fd, POLLOUT, 0});
        const int left = static_cast<int>(left_until(w.deadline).count());
        timeout = timeout < 0 ? left : std::min(timeout, left);
      }
      ::poll(fds.data(), fds.size(), timeout);
      if (fds[0].revents & POLLIN) {
        wl_display_read_events(d);
      } else {
        wl_display_cancel_read(d);
      }
      wl_display_dispatch_pending(d);
      if (fds[1].revents) {
        char buf[64];
        while (::read(wake_pipe_[0], buf, sizeof buf) > 0) {
        }
      }
      serve_writes();
      if (wl_display_get_error(d) != 0 || (fds[0].revents & (POLLERR | POLLHUP))) {
        std::fprintf(stderr, "[Clipboard] The Wayland connection broke\n");
        std::lock_guard lock(mutex_);
        broken_ = true;
        changed_.notify_all();
        return;
      }
    }
  }

  // Writes what each reader takes without blocking; a reader that stops
  // taking is dropped at its deadline.
  void serve_writes() {
    const auto now = Clock::now();
    std::erase_if(writes_, [&](Outgoing& w) {
      while (w.written < w.bytes->size()) {
        const ssize_t n = ::write(w.fd, w.bytes->data() + w.written, w.bytes->size() - w.written);
        if (n > 0) {
          w.written += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && now < w.deadline) return false;
        break;  // the reader went away, or took too long
      }
      ::close(w.fd);
      return true;
    });
  }

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Connection*>(data);
    static const zwlr_data_control_offer_v1_listener kOffer = {
        [](void* d, zwlr_data_control_offer_v1* o, const char* mime) {
          static_cast<Connection*>(d)->offers_[o].push_back(mime);
        }};
    self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOffer, self);
  }

  void replace(zwlr_data_control_offer_v1*& slot, zwlr_data_control_offer_v1* other,
               zwlr_data_control_offer_v1* offer, std::uint64_t& count) {
    if (slot && slot != offer && slot != other) {
      offers_.erase(slot);
      zwlr_data_control_offer_v1_destroy(slot);
    }
    slot = offer;
    std::lock_guard lock(mutex_);
    ++count;
    changed_.notify_all();
  }

  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Connection*>(data);
    self->replace(self->clipboard_offer_, self->primary_offer_, offer, self->clipboard_changes_);
  }

  static void on_primary_selection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<Connection*>(data);
    self->replace(self->primary_offer_, self->clipboard_offer_, offer, self->primary_changes_);
  }

  // The seat went away: no selection to read or set any more.
  static void on_finished(void* data, zwlr_data_control_device_v1* device) {
    auto* self = static_cast<Connection*>(data);
    zwlr_data_control_device_v1_destroy(device);
    self->device_ = nullptr;
    self->usable_ = false;
    self->clipboard_offer_ = self->primary_offer_ = nullptr;
  }

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* mime, int fd) {
    auto* source = static_cast<Source*>(data);
    Connection* self = source->connection;
    for (const MimeData& type : *source->data) {
      if (type.mime != mime) continue;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      self->writes_.push_back({fd, source->data, &type.bytes, 0, Clock::now() + self->write_timeout_});
      self->serve_writes();
      return;
    }
    ::close(fd);  // a type this source never offered
  }

  static void on_cancelled(void* data, zwlr_data_control_source_v1* proxy) {
    auto* source = static_cast<Source*>(data);
    Connection* self = source->connection;
    zwlr_data_control_source_v1_destroy(proxy);
    std::erase_if(self->sources_, [&](const std::unique_ptr<Source>& s) { return s.get() == source; });
  }

  DisplayPtr display_;
  std::chrono::milliseconds write_timeout_;
  std::unique_ptr<Globals> globals_;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  std::uint32_t manager_version_ = 0;  // set before the thread starts
  zwlr_data_control_device_v1* device_ = nullptr;
  std::atomic<bool> usable_ = false;  // the device is there (its seat may go)
  // On the thread only (and in start, before it runs):
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;  // each offer's types
  zwlr_data_control_offer_v1* clipboard_offer_ = nullptr;
  zwlr_data_control_offer_v1* primary_offer_ = nullptr;
  std::vector<std::unique_ptr<Source>> sources_;  // the live ones, oldest first
  std::vector<Outgoing> writes_;

  std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  std::uint64_t clipboard_changes_ = 0;
  std::uint64_t primary_changes_ = 0;
  bool broken_ = false;
  bool stop_ = false;

  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

DataControl::DataControl(std::string display_name, Options options)
    : display_name_(std::move(display_name)), options_(std::move(options)) {}

DataControl::~DataControl() = default;

DataControl::Connection* DataControl::connection() {
  std::lock_guard lock(start_mutex_);
  if (!tried_) {
    tried_ = true;
    DisplayPtr display = connect_display(display_name_);
    if (!display) {
      std::fprintf(stderr, "[Clipboard] Cannot connect to the Wayland compositor\n");
      return nullptr;
    }
    auto connection = std::make_unique<Connection>(std::move(display), options_.write_timeout);
    if (!connection->start(options_.read_timeout)) {
      std::fprintf(stderr, "[Clipboard] The Wayland compositor did not answer\n");
      return nullptr;
    }
    if (!connection->available(SelectionKind::Clipboard))
      std::fprintf(stderr, "[Clipboard] The compositor offers no data-control: the clipboard cannot be used\n");
    connection_ = std::move(connection);
  }
  return connection_.get();
}

bool DataControl::available(SelectionKind kind) {
  Connection* c = connection();
  return c && c->available(kind);
}

std::optional<std::string> DataControl::read_text(SelectionKind kind) {
  Connection* c = connection();
  if (!c || !c->available(kind)) return std::nullopt;
  const auto deadline = Clock::now() + options_.read_timeout;
  auto listing = c->list(kind, options_.read_timeout);
  if (!listing || !listing->types) return std::nullopt;
  const std::string mime = best_text_type(*listing->types);
  if (mime.empty()) return std::nullopt;
  auto pipes = c->receive(kind, listing->change, {mime}, left_until(deadline));
  if (pipes.empty()) return std::nullopt;
  if (!read_all(pipes, deadline, options_.read_timeout)) {
    std::fprintf(stderr, "[Clipboard] The selection's owner did not answer within %lld ms\n",
                 static_cast<long long>(options_.read_timeout.count()));
    return std::nullopt;
  }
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
  for (const char* mime : kTextMimeTypes) types.push_back({mime, text});
  const auto deadline = Clock::now() + options_.write_timeout;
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
  for (Incoming& p : pipes)
    if (p.done) snap->types.push_back({std::move(p.mime), std::move(p.bytes)});
  snap->state = snap->types.empty() ? ClipboardSnapshotData::State::Unreadable
                                    : ClipboardSnapshotData::State::Saved;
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
  if (!c->set(SelectionKind::Clipboard, snapshot.types, options_.write_timeout) ||
      !c->sync(left_until(deadline)))
    return std::unexpected("Failed to restore the clipboard: the compositor did not answer in time");
  return {};
}

std::uint64_t DataControl::changes(SelectionKind kind) {
  Connection* c = connection();
  return c ? c->changes(kind) : 0;
}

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
    if (!display_name_.empty()) argv = {"env", "WAYLAND_DISPLAY=" + display_name_};
    argv.push_back(options_.wl_copy);
    if (kind == SelectionKind::Primary) argv.push_back("--primary");
    posix::ChildOptions child;
    child.input = *text;
    // wl-copy stays behind serving the text; with its output captured the
    // call would wait for that background process.
    child.capture_output = false;
    child.timeout = options_.write_timeout;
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
