#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <array>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

extern char** environ;

namespace velto::service {
namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

std::string os_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// A descriptor that becomes readable when the process exits (Linux 5.3+), or -1.
int open_exit_watch(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

// One running child: its pipes, its exit and its deadline, all waited for
// asynchronously on one executor. Kept alive by the handlers it has pending.
class Child : public std::enable_shared_from_this<Child> {
 public:
  Child(asio::any_io_executor executor, pid_t pid, int in, int out, int err, std::string input,
        std::chrono::milliseconds timeout, std::string program, ProcessDone done)
      : executor_(executor),
        pid_(pid),
        in_(executor, in),
        out_(executor, out),
        err_(executor, err),
        exit_watch_(executor),
        deadline_(executor),
        poll_(executor),
        input_(std::move(input)),
        timeout_(timeout),
        program_(std::move(program)),
        done_(std::move(done)) {}

  void start() {
    const int watch = open_exit_watch(pid_);
    if (watch >= 0) exit_watch_.assign(watch);
    write_input();
    read(out_, result_.out, out_open_);
    read(err_, result_.err, err_open_);
    wait_for_exit();
    deadline_.expires_after(timeout_);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->on_deadline();
    });
  }

 private:
  void write_input() {
    if (input_.empty()) {
      error_code ec;
      in_.close(ec);
      return;
    }
    asio::async_write(in_, asio::buffer(input_), [self = shared_from_this()](error_code, std::size_t) {
      error_code ignored;
      self->in_.close(ignored);  // done, or the child closed its input
    });
  }

  void read(asio::posix::stream_descriptor& pipe, std::string& into, bool& open) {
    pipe.async_read_some(asio::buffer(buffer(&pipe)),
                         [self = shared_from_this(), &pipe, &into, &open](error_code ec, std::size_t n) {
                           if (n > 0) into.append(self->buffer(&pipe).data(), n);
                           if (ec) {
                             open = false;
                             error_code ignored;
                             pipe.close(ignored);
                             return self->maybe_finish();
                           }
                           self->read(pipe, into, open);
                         });
  }

  std::array<char, 8192>& buffer(const asio::posix::stream_descriptor* pipe) {
    return pipe == &out_ ? out_buffer_ : err_buffer_;
  }

  void wait_for_exit() {
    if (exit_watch_.is_open()) {
      exit_watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                             [self = shared_from_this()](error_code) { self->reap(); });
    } else {  // no pidfd: look every few milliseconds
      poll_.expires_after(std::chrono::milliseconds(5));
      poll_.async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->reap();
      });
    }
  }

  void reap() {
    if (exited_) return;
    const pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno == ECHILD)) {
      exited_ = true;
      error_code ignored;
      exit_watch_.close(ignored);
      return maybe_finish();
    }
    wait_for_exit();
  }

  void on_deadline() {
    if (finished_) return;
    timed_out_ = true;
    // Not reaped yet, the group id is still the child's own; once reaped, the
    // group lives on only while something the child started still runs.
    ::kill(-pid_, SIGKILL);
    error_code ignored;
    in_.close(ignored);
    out_.close(ignored);
    err_.close(ignored);
    if (!exited_) {
      // SIGKILL ends it promptly; reap it now so no zombie is left behind.
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      exited_ = true;
      exit_watch_.close(ignored);
      poll_.cancel();
    }
    out_open_ = err_open_ = false;
    maybe_finish();
  }

  void maybe_finish() {
    if (finished_ || out_open_ || err_open_ || !exited_) return;
    finished_ = true;
    deadline_.cancel();
    auto done = std::move(done_);
    if (timed_out_)
      return done(std::unexpected(program_ + " took longer than " + std::to_string(timeout_.count()) + " ms"));
    result_.exit_code = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    done(std::move(result_));
  }

  asio::any_io_executor executor_;
  pid_t pid_;
  asio::posix::stream_descriptor in_, out_, err_, exit_watch_;
  asio::steady_timer deadline_, poll_;
  std::string input_;
  std::chrono::milliseconds timeout_;
  std::string program_;
  ProcessDone done_;
  ProcessResult result_;
  std::array<char, 8192> out_buffer_{}, err_buffer_{};
  bool out_open_ = true, err_open_ = true, exited_ = false, timed_out_ = false, finished_ = false;
  int status_ = 0;
};

}  // namespace

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void run_process_async(asio::any_io_executor executor, std::vector<std::string> argv, std::string input,
                       std::chrono::milliseconds timeout, ProcessDone done) {
  auto fail = [&](std::string message) {
    asio::post(executor, [done = std::move(done), message = std::move(message)] { done(std::unexpected(message)); });
  };
  if (argv.empty()) return fail("no program given");
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(os_error("pipe", errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return fail(os_error("pipe", errno));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    return fail(os_error("pipe", errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return fail(os_error("cannot start " + argv[0], rc));
  }
  for (int fd : {in[1], out[0], err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::make_shared<Child>(executor, pid, in[1], out[0], err[0], std::move(input), timeout, argv[0], std::move(done))
      ->start();
}

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, std::string_view input,
                                                      std::chrono::milliseconds timeout) {
  asio::io_context io;
  std::expected<ProcessResult, std::string> result = std::unexpected(std::string("not run"));
  run_process_async(io.get_executor(), argv, std::string(input), timeout, [&](auto r) { result = std::move(r); });
  io.run();
  return result;
}

}  // namespace velto::service
