#pragma once
// A scripted HTTP server on 127.0.0.1 (ephemeral port) speaking the service
// protocol for tests: it records every request (method, path, headers, body)
// and answers each with the next scripted response (the last one repeats):
// a status, headers, and body pieces sent with chosen delays (TCP_NODELAY,
// so pieces reach the client as separate reads), framed by connection close,
// chunked encoding or a Content-Length. It can stall before the head, hold the
// body open, or break the body off early.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velto::testing {

struct ScriptedResponse {
  enum class Framing { CloseDelimited, Chunked, ContentLength };
  struct Piece {
    std::string bytes;
    std::chrono::milliseconds delay{0};  // before this piece
  };

  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "text/event-stream"}};
  std::vector<Piece> pieces;
  Framing framing = Framing::CloseDelimited;
  std::chrono::milliseconds head_delay{0};  // before the status line
  bool close_before_head = false;           // close without answering at all
  bool break_off = false;                   // end without finishing the framing (chunked/length)
  std::chrono::milliseconds hold_open{0};   // after the last piece, before ending

  // A 200 event-stream answer of these pieces, one read each.
  static ScriptedResponse stream(std::vector<std::string> pieces, std::chrono::milliseconds delay = {});
  // Any status with a whole body.
  static ScriptedResponse status_with_body(int status, std::string reason, std::string body);
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;

  // The value of the first header of that name (case-insensitive), or "".
  std::string header(const std::string& name) const;
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  int port() const { return port_; }

  void add_response(ScriptedResponse response);
  std::vector<RecordedRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);
  // Sleeps unless the server is stopping; false when stopping.
  bool pause(std::chrono::milliseconds duration);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::vector<ScriptedResponse> responses_;
  std::size_t next_response_ = 0;
  std::vector<RecordedRequest> requests_;
  std::list<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace velto::testing
