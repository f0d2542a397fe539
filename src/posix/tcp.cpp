/*
 * Wraps the socket, pipe and poll calls of the system so that descriptors have one owner and the
 * free functions report failures as text. A server calls listen_loopback, learns a system-chosen
 * port from local_port, waits in wait_readable and takes the connection with accept_connection;
 * bytes then pass through read_once and write_all. A poll, accept, receive or send cut short by a
 * signal is repeated.
 */
#include "posix/tcp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace velto::posix {
namespace {

std::string os_error(int code) { return std::strerror(code); }

}  // namespace

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before it is overwritten, or it would leak; other then gives up
    // its number so that two destructors don't close it.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Interrupter::Interrupter() {
  int fds[2];
  // Non-blocking, so interrupt can't hang on a full pipe. On failure both ends stay -1, which
  // wait_readable reports as an error.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    read_fd_ = fds[0];
    write_fd_ = fds[1];
  }
}

Interrupter::~Interrupter() {
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

void Interrupter::interrupt() {
  // One byte is enough: nobody reads it, so the pipe stays readable.
  const char byte = 1;
  if (write_fd_ >= 0) (void)!::write(write_fd_, &byte, 1);
}

std::expected<WaitOutcome, std::string> wait_readable(const TcpSocket& socket,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      const Interrupter& interrupter) {
  if (interrupter.fd() < 0) return std::unexpected(std::string("Failed to create a pipe"));
  for (;;) {
    // Rounded up: with 0.4 ms left, rounding down would give poll a timeout of 0 and spin until
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fds[2] = {{interrupter.fd(), POLLIN, 0}, {socket.fd(), POLLIN, 0}};
    // A deadline already past still gets one poll, with timeout 0, so waiting data is reported.
    // The cap, about 11.6 days, keeps the value within int; the loop polls again after it.
    const int timeout = left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000'000LL));
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (fds[0].revents != 0) return WaitOutcome::interrupted;
    // Any event counts: a hang-up or error also ends the wait and is left for the next call on the
    // socket to report.
    if (fds[1].revents != 0) return WaitOutcome::readable;
    if (std::chrono::steady_clock::now() >= deadline) return WaitOutcome::timed_out;
  }
}

void TcpSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<TcpSocket, std::string> listen_loopback(std::uint16_t port) {
  TcpSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return std::unexpected(os_error(errno));
  const int on = 1;
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(os_error(errno));
  }
  if (::listen(socket.fd(), SOMAXCONN) != 0) return std::unexpected(os_error(errno));
  return socket;
}

std::expected<std::uint16_t, std::string> local_port(const TcpSocket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(os_error(errno));
  }
  return ntohs(address.sin_port);
}

std::expected<TcpSocket, std::string> accept_connection(const TcpSocket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return TcpSocket(fd);
    // ECONNABORTED concerns one peer that gave up before it was accepted, not the listener, so the
    // next connection is awaited.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return std::unexpected(os_error(errno));
  }
}

std::expected<std::string, std::string> read_once(const TcpSocket& connection, std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  for (;;) {
    const ssize_t n = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    if (errno != EINTR) return std::unexpected(os_error(errno));
  }
}

std::expected<void, std::string> write_all(const TcpSocket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE, which by default ends
    // the process. send may take only part of the bytes; the loop sends the rest.
    const ssize_t n = ::send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace velto::posix
