#pragma once
// The inside of DataControl (data_control.cpp alone includes this): the
// connection to the compositor and its thread, which holds every Wayland
// object of the selections, answers the owners' `send` requests without
// blocking on a slow reader, and counts the selection changes.
//
// Two protocols say the same under two names: ext_data_control_v1 (in
// wayland-protocols since 1.39: KWin 6.3, sway 1.11, Hyprland) and its
// wlroots forerunner zwlr_data_control_unstable_v1 (whose version 2 added the
// primary selection, which the ext one has from the start). The connection
// is written once, against a table of either; the ext one is taken where the
// compositor offers it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/wayland/connection.hpp"
#include "platform/linux/wayland/data_control.hpp"
#include "platform/linux/wayland/data_control_protocol.hpp"

namespace velto::wl {
namespace data_control {

using Clock = std::chrono::steady_clock;

// The time left until the deadline; zero once it passed.
inline std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// One pipe the selection's owner writes a type into.
struct Incoming {
  std::string mime;
  int fd = -1;
  std::string bytes;
  bool done = false;  // end of data reached
};

}  // namespace data_control

// The connection, as data_control.cpp uses it, whichever protocol it speaks.
class DataControl::Connection {
 public:
  using Clock = data_control::Clock;
  using Incoming = data_control::Incoming;

  virtual ~Connection() = default;

  // The manager's interface name (the protocol spoken).
  virtual const char* protocol() const = 0;
  // Binds the seat and the manager from the listed globals and takes the
  // selections as they are now (not counted as changes), then starts the thread.
  virtual bool start(std::unique_ptr<Globals> globals, std::chrono::milliseconds bound) = 0;
  virtual bool available(SelectionKind kind) const = 0;
  // Waits until the compositor has handled every request sent so far.
  virtual bool sync(std::chrono::milliseconds bound) = 0;

  // The selection as the thread knows it: which change it is (the count of
  // its kind) and the types its owner lists (nullopt: nobody holds it).
  struct Listing {
    std::uint64_t change = 0;
    std::optional<std::vector<std::string>> types;
  };
  virtual std::optional<Listing> list(SelectionKind kind, std::chrono::milliseconds bound) = 0;
  // Asks the owner for each type, one pipe each; empty when the selection
  // changed since it was listed.
  virtual std::vector<Incoming> receive(SelectionKind kind, std::uint64_t change, const std::vector<std::string>& mimes,
                                        std::chrono::milliseconds bound) = 0;
  // Serves the types as the selection from this process; an empty list
  // clears the selection.
  virtual bool set(SelectionKind kind, std::vector<MimeData> types, std::chrono::milliseconds bound) = 0;
  // The text of a selection this process still serves; nullopt when it
  // serves none; an empty string when what it serves holds no text.
  virtual std::optional<std::string> served_text(SelectionKind kind, std::chrono::milliseconds bound) = 0;
  virtual std::uint64_t changes(SelectionKind kind) = 0;
  virtual bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) = 0;
};

namespace data_control {

// The connection and its thread, in protocol P. Every Wayland object is
// touched on the thread only: the public calls hand it tasks and wait for
// them (bounded).
template <typename P>
class ConnectionOf final : public DataControl::Connection {
 public:
  ConnectionOf(DisplayPtr display, std::chrono::milliseconds write_timeout)
      : display_(std::move(display)), write_timeout_(write_timeout) {}
  ~ConnectionOf() override {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake();
      thread_.join();
    }
    for (Outgoing& w : writes_) ::close(w.fd);
    for (auto& s : sources_) P::destroy(s->proxy);
    for (auto& [offer, types] : offers_) P::destroy(offer);
    if (device_) P::destroy(device_);
    if (manager_) P::destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    globals_.reset();
    for (int fd : wake_pipe_)
      if (fd >= 0) ::close(fd);
  }

  const char* protocol() const override { return P::manager_interface()->name; }

  bool start(std::unique_ptr<Globals> globals, std::chrono::milliseconds bound) override {
    wl_display* d = display_.get();
    globals_ = std::move(globals);
    if (!globals_) return false;
    seat_ = static_cast<wl_seat*>(globals_->bind(&wl_seat_interface, 1, 1));
    manager_ =
        static_cast<typename P::Manager*>(globals_->bind(P::manager_interface(), 1, P::kNewest, &manager_version_));
    if (seat_ && manager_) {
      device_ = P::get_data_device(manager_, seat_);
      static const typename P::DeviceListener kDevice = {on_data_offer, on_selection, on_finished,
                                                         on_primary_selection};
      P::listen(device_, &kDevice, this);
      if (!roundtrip(d, bound)) return false;
      usable_ = device_ != nullptr;
    }
    clipboard_changes_ = primary_changes_ = 0;
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    thread_ = std::thread([this] { loop(); });
    return true;
  }

  bool available(SelectionKind kind) const override {
    return usable_ && (kind == SelectionKind::Clipboard || manager_version_ >= P::kPrimarySince);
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

  bool sync(std::chrono::milliseconds bound) override {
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
        data_control::left_until(deadline));
    if (!sent || !*sent) return false;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, data_control::left_until(deadline), [&] { return *done || broken_; }) && *done;
  }

  std::optional<Listing> list(SelectionKind kind, std::chrono::milliseconds bound) override {
    return call<Listing>(
        [this, kind] {
          Listing listing{count(kind), std::nullopt};
          if (typename P::Offer* offer = current(kind)) listing.types = offers_[offer];
          return listing;
        },
        bound);
  }

  std::vector<Incoming> receive(SelectionKind kind, std::uint64_t change, const std::vector<std::string>& mimes,
                                std::chrono::milliseconds bound) override {
    auto pipes = call<std::vector<Incoming>>(
        [this, kind, change, mimes] {
          std::vector<Incoming> out;
          typename P::Offer* offer = current(kind);
          if (!offer || count(kind) != change) return out;
          for (const std::string& mime : mimes) {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) break;
            // The request carries a copy of the write end: this process
            // keeps none, so the pipe ends when the owner closes its copy.
            P::receive(offer, mime.c_str(), fds[1]);
            ::close(fds[1]);
            out.push_back({mime, fds[0], {}, false});
          }
          wl_display_flush(display_.get());
          return out;
        },
        bound);
    return pipes ? std::move(*pipes) : std::vector<Incoming>{};
  }

  bool set(SelectionKind kind, std::vector<MimeData> types, std::chrono::milliseconds bound) override {
    auto data = std::make_shared<const std::vector<MimeData>>(std::move(types));
    auto set = call<bool>(
        [this, kind, data] {
          // The seat may have finished since the caller saw the device:
          // a set queued before that event has nothing to send through.
          if (!device_) return false;
          typename P::Source* proxy = nullptr;
          if (!data->empty()) {
            proxy = P::create_data_source(manager_);
            static const typename P::SourceListener kSource = {on_send, on_cancelled};
            auto source = std::make_unique<Source>(Source{this, proxy, kind, data});
            P::listen(proxy, &kSource, source.get());
            for (const MimeData& type : *data) P::offer(proxy, type.mime.c_str());
            sources_.push_back(std::move(source));
          }
          if (kind == SelectionKind::Clipboard)
            P::set_selection(device_, proxy);
          else
            P::set_primary_selection(device_, proxy);
          return true;
        },
        bound);
    return set && *set;
  }

  std::optional<std::string> served_text(SelectionKind kind, std::chrono::milliseconds bound) override {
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

  std::uint64_t changes(SelectionKind kind) override { return count(kind); }

  bool wait_for_change(SelectionKind kind, std::uint64_t seen, std::chrono::milliseconds bound) override {
    std::unique_lock lock(mutex_);
    const std::uint64_t& count = kind == SelectionKind::Clipboard ? clipboard_changes_ : primary_changes_;
    return changed_.wait_for(lock, bound, [&] { return count > seen; });
  }

 private:
  struct SyncWait {
    ConnectionOf* connection;
    std::shared_ptr<bool> done;  // guarded by mutex_
  };
  struct Source {
    ConnectionOf* connection;
    typename P::Source* proxy;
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

  typename P::Offer* current(SelectionKind kind) const {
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
        const int left = static_cast<int>(data_control::left_until(w.deadline).count());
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

  static void on_data_offer(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<ConnectionOf*>(data);
    static const typename P::OfferListener kOffer = {[](void* d, typename P::Offer* o, const char* mime) {
      static_cast<ConnectionOf*>(d)->offers_[o].push_back(mime);
    }};
    self->offers_[offer];
    P::listen(offer, &kOffer, self);
  }

  void replace(typename P::Offer*& slot, typename P::Offer* other, typename P::Offer* offer, std::uint64_t& count) {
    if (slot && slot != offer && slot != other) {
      offers_.erase(slot);
      P::destroy(slot);
    }
    slot = offer;
    std::lock_guard lock(mutex_);
    ++count;
    changed_.notify_all();
  }

  static void on_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<ConnectionOf*>(data);
    self->replace(self->clipboard_offer_, self->primary_offer_, offer, self->clipboard_changes_);
  }

  static void on_primary_selection(void* data, typename P::Device*, typename P::Offer* offer) {
    auto* self = static_cast<ConnectionOf*>(data);
    self->replace(self->primary_offer_, self->clipboard_offer_, offer, self->primary_changes_);
  }

  // The seat went away: no selection to read or set any more.
  static void on_finished(void* data, typename P::Device* device) {
    auto* self = static_cast<ConnectionOf*>(data);
    P::destroy(device);
    self->device_ = nullptr;
    self->usable_ = false;
    self->clipboard_offer_ = self->primary_offer_ = nullptr;
  }

  static void on_send(void* data, typename P::Source*, const char* mime, int fd) {
    auto* source = static_cast<Source*>(data);
    ConnectionOf* self = source->connection;
    for (const MimeData& type : *source->data) {
      if (type.mime != mime) continue;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      self->writes_.push_back({fd, source->data, &type.bytes, 0, Clock::now() + self->write_timeout_});
      self->serve_writes();
      return;
    }
    ::close(fd);  // a type this source never offered
  }

  static void on_cancelled(void* data, typename P::Source* proxy) {
    auto* source = static_cast<Source*>(data);
    ConnectionOf* self = source->connection;
    P::destroy(proxy);
    std::erase_if(self->sources_, [&](const std::unique_ptr<Source>& s) { return s.get() == source; });
  }

  DisplayPtr display_;
  std::chrono::milliseconds write_timeout_;
  std::unique_ptr<Globals> globals_;
  wl_seat* seat_ = nullptr;
  typename P::Manager* manager_ = nullptr;
  std::uint32_t manager_version_ = 0;  // set before the thread starts
  typename P::Device* device_ = nullptr;
  std::atomic<bool> usable_ = false;  // the device is there (its seat may go)
  // On the thread only (and in start, before it runs):
  std::map<typename P::Offer*, std::vector<std::string>> offers_;  // each offer's types
  typename P::Offer* clipboard_offer_ = nullptr;
  typename P::Offer* primary_offer_ = nullptr;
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

// A started connection in the newer protocol the compositor offers (ext,
// else wlr); null when the compositor did not answer.
inline std::unique_ptr<DataControl::Connection> connect(DisplayPtr display, std::chrono::milliseconds write_timeout,
                                                        std::chrono::milliseconds bound) {
  auto globals = Globals::list(display.get(), bound);
  if (!globals) return nullptr;
  std::unique_ptr<DataControl::Connection> connection;
  if (globals->has(ExtProtocol::manager_interface()->name)) {
    connection = std::make_unique<ConnectionOf<ExtProtocol>>(std::move(display), write_timeout);
  } else {
    connection = std::make_unique<ConnectionOf<WlrProtocol>>(std::move(display), write_timeout);
  }
  if (!connection->start(std::move(globals), bound)) return nullptr;
  return connection;
}

}  // namespace data_control
}  // namespace velto::wl
