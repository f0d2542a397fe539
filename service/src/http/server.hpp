// The HTTP/1.1 server (Boost.Asio and Beast's parser). Connections live on a
// few I/O threads, each connection on one of them (its own event loop), and
// cost a thread only while a handler runs: reading a request, waiting between
// kept-alive requests and streaming an answer while the engine works are all
// asynchronous. Handlers (database, password hashing) run on a separate pool
// of worker threads.
//
// Abuse limits: the request line, the head and the body are bounded (414, 431,
// 413); a request must arrive whole within request_timeout from its first
// byte, so a client sending a byte a second is cut off; an idle connection is
// closed after keep_alive_timeout; a client that stops reading is cut off
// after write_timeout; beyond max_connections new connections are closed at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "http/router.hpp"

namespace velto::service {

struct ServerLimits {
  std::size_t max_request_line_bytes = 8 * 1024;
  std::size_t max_header_bytes = 16 * 1024;  // request line and headers together
  std::size_t max_header_count = 100;
  std::size_t max_body_bytes = 64 * 1024;
  std::chrono::milliseconds request_timeout{15000};
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::chrono::milliseconds write_timeout{30000};
  std::size_t max_connections = 10000;
};

struct ServerOptions {
  ServerLimits limits;
  std::size_t io_threads = 2;
  std::size_t worker_threads = 32;
  std::size_t password_threads = 2;                   // one per core: hashing is all CPU
  std::size_t max_password_queue = 64;                // waiting beyond this: 503 with Retry-After
  std::chrono::milliseconds max_password_wait{5000};  // queued longer than this: 503 too
  HeaderList default_headers;                         // added to every answer that does not set them
};

class HttpServer {
 public:
  HttpServer(const Router& router, ServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on host:port (0: a free port); gives the port.
  std::expected<int, std::string> bind(const std::string& host, int port);
  // Serves until stop(); blocks the calling thread (one of the I/O threads).
  void run();
  void stop();

  std::size_t open_connections() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace velto::service
