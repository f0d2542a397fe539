#pragma once
// Blocking TCP sockets on the loopback interface (127.0.0.1 only). Error
// texts are the operating system's description of the failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::posix {

class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(int fd) : fd_(fd) {}
  TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket() { close(); }

  void close();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// A one-shot latch another thread can trip to end a wait_readable early (a
// self-pipe: once interrupted it stays interrupted).
class Interrupter {
 public:
  Interrupter();
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  ~Interrupter();

  void interrupt();
  int fd() const { return read_fd_; }

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

enum class WaitOutcome { readable, timed_out, interrupted };

// Waits until the socket can be read from (a listener: a connection is
// waiting), the deadline passes or the interrupter is tripped, whichever comes
// first; an interruption wins over a readable socket.
std::expected<WaitOutcome, std::string> wait_readable(const TcpSocket& socket,
                                                      std::chrono::steady_clock::time_point deadline,
                                                      const Interrupter& interrupter);

// A listening socket on 127.0.0.1:port (0: the system picks a free port).
// Address reuse is on, so a port left in TIME_WAIT can be bound again; a port
// another socket listens on still fails.
std::expected<TcpSocket, std::string> listen_loopback(std::uint16_t port);
std::expected<std::uint16_t, std::string> local_port(const TcpSocket& socket);
// Waits for one connection, without a time limit.
std::expected<TcpSocket, std::string> accept_connection(const TcpSocket& listener);
// One read of at most max_bytes (empty when the peer closed without sending).
std::expected<std::string, std::string> read_once(const TcpSocket& connection, std::size_t max_bytes);
std::expected<void, std::string> write_all(const TcpSocket& connection, std::string_view bytes);

}  // namespace velto::posix
