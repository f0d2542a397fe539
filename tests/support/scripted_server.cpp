/*
 * Plays a scripted HTTP peer over real sockets: the constructor binds a loopback port and starts
 * an acceptor thread, which gives each accepted socket a thread that reads one request, records
 * it, plays one scripted answer and closes. One mutex guards the script, its position, the
 * recorded requests and the list of connection threads. Scripted waits sleep on a condition
 * variable, so destruction cuts them short; a thread still reading from a client ends by its poll
 * timeout or the client's close. The destructor joins the threads, so none outlives the members.
 */
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace velto::testing {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A send may take only part of the bytes, so the rest goes round again. MSG_NOSIGNAL turns a
    // client that has gone into an error return; without it SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string hex(std::size_t n) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%zx", n);
  return buffer;
}

}  // namespace

ScriptedResponse ScriptedResponse::stream(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  ScriptedResponse response;
  for (auto& bytes : pieces) response.pieces.push_back({std::move(bytes), delay});
  return response;
}

ScriptedResponse ScriptedResponse::status_with_body(int status, std::string reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = {{"Content-Type", "application/json"}};
  response.framing = Framing::ContentLength;
  response.pieces.push_back({std::move(body), {}});
  return response;
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return {};
}

ScriptedServer::ScriptedServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("scripted server: cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedServer::~ScriptedServer() {
  {
    // Set under the mutex so that a pause that has just tested the flag and is about to sleep
    // cannot miss the notify.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the list is taken: once the acceptor is gone no thread can be added.
  acceptor_.join();
  ::close(listen_fd_);
  // Joined outside the lock, because serve takes the same mutex to record and to pause.
  std::list<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ScriptedServer::add_response(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  responses_.push_back(std::move(response));
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool ScriptedServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The wait yields the flag's value, so a zero duration still tells whether the server is
  // stopping.
  return !stop_cv_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void ScriptedServer::accept_loop() {
  for (;;) {
    pollfd waiting{listen_fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 100) < 0 || stopping_) return;
    // On a timeout nothing is waiting, and accept4 would block on this blocking socket.
    if ((waiting.revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void ScriptedServer::serve(int fd) {
  // Read the head, then the body by its Content-Length.
  std::string received;
  std::size_t head_end = std::string::npos;
  char buffer[4096];
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  RecordedRequest request;
  {
    const std::string head = received.substr(0, head_end);
    std::size_t line_start = 0;
    bool first = true;
    while (line_start <= head.size()) {
      auto line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      const std::string line = head.substr(line_start, line_end - line_start);
      line_start = line_end + 2;
      if (first) {
        const auto a = line.find(' ');
        const auto b = line.find(' ', a + 1);
        // In "GET /health HTTP/1.1" the spaces are at a = 3 and b = 11, so the target is the 7
        // characters from 4.
        request.method = line.substr(0, a);
        request.target = line.substr(a + 1, b - a - 1);
        first = false;
      } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
      }
    }
  }
  // Body bytes may arrive in the same read as the head; they start after the four bytes that end
  // it.
  request.body = received.substr(head_end + 4);
  // A missing header reads as "", which parses to 0, so such a request is recorded without waiting
  // for a body.
  const std::size_t length = std::strtoul(request.header("Content-Length").c_str(), nullptr, 10);
  while (request.body.size() < length) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }

  ScriptedResponse response;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a client that has its answer finds its request in
    // requests().
    requests_.push_back(request);
    if (responses_.empty()) {
      response = ScriptedResponse::status_with_body(500, "Internal Server Error", "no scripted response");
    } else {
      // With two responses the third request has index min(2, 1) = 1, the last one again.
      response = responses_[std::min(next_response_, responses_.size() - 1)];
      ++next_response_;
    }
  }

  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (!pause(response.head_delay) || response.close_before_head) return;

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  using Framing = ScriptedResponse::Framing;
  if (response.framing == Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
  if (response.framing == Framing::ContentLength) {
    std::size_t total = 0;
    for (const auto& piece : response.pieces) total += piece.bytes.size();
    // Breaking off a length-framed body: announce more than is sent.
    head += "Content-Length: " + std::to_string(total + (response.break_off ? 10 : 0)) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!send_all(fd, head)) return;

  for (const auto& piece : response.pieces) {
    if (!pause(piece.delay)) return;
    // Chunked, "Hello" goes out as 5, CRLF, Hello, CRLF.
    const std::string bytes =
        response.framing == Framing::Chunked ? hex(piece.bytes.size()) + "\r\n" + piece.bytes + "\r\n" : piece.bytes;
    // An empty piece is only a delay: sent as a chunk, its zero size would end the body early.
    if (!piece.bytes.empty() && !send_all(fd, bytes)) return;
  }
  if (!pause(response.hold_open)) return;
  // Leaving out the zero chunk makes the close fall inside the chunked body, which a client can
  // tell from a proper end.
  if (response.framing == Framing::Chunked && !response.break_off) send_all(fd, "0\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
}

}  // namespace velto::testing
