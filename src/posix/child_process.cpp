#include "posix/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velto::posix {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::string errno_text(int err) { return std::strerror(err); }

// Writes to a pipe whose reader may be gone without raising SIGPIPE in the
// process: the signal is blocked on this thread and a pending one consumed.
ssize_t write_no_sigpipe(int fd, const char* data, size_t size) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  if (n < 0 && saved == EPIPE) {
    timespec zero{};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

int wait_child(pid_t pid, Clock::time_point deadline, bool& timed_out) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  if (argv.empty()) return std::unexpected("No program given");
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (options.input && ::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (options.capture_output && ::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in_read.fd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (options.capture_output) {
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(errno_text(rc));
  in_read.reset();
  out_write.reset();

  const auto deadline = Clock::now() + options.timeout;
  ChildResult result;
  std::string_view pending = options.input ? std::string_view(*options.input) : std::string_view();
  if (options.input) ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
  if (options.input && pending.empty()) in_write.reset();
  std::string write_error;

  while (in_write.fd >= 0 || out_read.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    if (in_write.fd >= 0) fds[n++] = {in_write.fd, POLLOUT, 0};
    if (out_read.fd >= 0) fds[n++] = {out_read.fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_write.fd) {
        ssize_t w = write_no_sigpipe(in_write.fd, pending.data(), pending.size());
        if (w < 0 && errno != EAGAIN && errno != EINTR) {
          write_error = errno_text(errno);
          in_write.reset();
        } else if (w > 0) {
          pending.remove_prefix(static_cast<size_t>(w));
          if (pending.empty()) in_write.reset();
        }
      } else {
        char buf[65536];
        ssize_t r = ::read(out_read.fd, buf, sizeof buf);
        if (r > 0) {
          result.out.append(buf, static_cast<size_t>(r));
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          out_read.reset();
        }
      }
    }
  }
  bool unfinished_io = in_write.fd >= 0 || out_read.fd >= 0;
  in_write.reset();
  out_read.reset();
  result.exit_status = wait_child(pid, unfinished_io ? Clock::now() : deadline, result.timed_out);
  if (unfinished_io) result.timed_out = true;
  if (!write_error.empty()) return std::unexpected(write_error);
  return result;
}

}  // namespace velto::posix
