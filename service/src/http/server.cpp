#include "http/server.hpp"

#include "http/parsed_request.hpp"

#include <atomic>
#include <charconv>
#include <iostream>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace velto::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// Destroyed in reverse order: the I/O contexts (and the sessions their
// pending handlers hold) go before the counters those sessions update.
//
// Each I/O thread runs an io_context of its own, and a connection lives on one
// of them from its accept to its close: its reads, writes, timers and stream
// pieces complete on that thread without waking another (one io_context shared
// by every thread hands each completion to whichever thread waits, and the
// wake-ups cost more than the work). Only a handler's reply from a worker
// crosses over, once per request.
struct HttpServer::State {
  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  const Router& router;
  ServerOptions options;
  std::atomic<std::size_t> connections{0};
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> password_jobs{0};
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<WorkGuard> keep_running;  // a context with no connection yet must not return from run()
  std::size_t next_context = 0;         // the acceptor's round robin (only its own thread touches it)
  tcp::endpoint accepted_peer;          // where the acceptor's pending accept puts the peer's address
  asio::thread_pool workers;
  asio::thread_pool password_workers;
  tcp::acceptor acceptor;
  std::vector<std::thread> io_threads;

  State(const Router& r, ServerOptions o)
      : router(r),
        options(std::move(o)),
        contexts(make_contexts(options.io_threads)),
        workers(std::max<std::size_t>(1, options.worker_threads)),
        password_workers(std::max<std::size_t>(1, options.password_threads)),
        acceptor(*contexts.front()) {
    for (auto& context : contexts) keep_running.emplace_back(context->get_executor());
  }

  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(std::size_t count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (std::size_t i = 0; i < std::max<std::size_t>(1, count); ++i)
      out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }
};

namespace {

std::string reason(int status) {
  auto text = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return text.empty() ? "Status" : std::string(text);
}

// A sign-in refused because the password workers are saturated, in the auth
// routes' own error form so sign-in clients show the text.
HttpResponse busy_answer() {
  HttpResponse busy;
  busy.status = 503;
  busy.set_header("Retry-After", "1");
  busy.set_content(
      R"({"code":503,"error_code":"service_busy","msg":"Too many sign-ins at once; try again in a moment"})",
      "application/json");
  return busy;
}

std::string json_error_body(const std::string& message) {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) escaped.push_back(c);
  }
  return "{\"error\":\"" + escaped + "\"}";
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const tcp::endpoint& peer, HttpServer::State* state)
      : stream_(std::move(socket)), state_(state), remote_addr_(peer.address().to_string()) {
    ++state_->connections;
    error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);  // each piece leaves at once
  }
  ~Session() { --state_->connections; }

  void start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->wait_for_request(true); });
  }

 private:
  const ServerLimits& limits() const { return state_->options.limits; }

  // Waits for the first byte of the next request: up to the request timeout
  // on a new connection, the keep-alive timeout between requests.
  void wait_for_request(bool first) {
    if (state_->stopping) return close();
    if (buffer_.size() > 0) return read_head();
    stream_.expires_after(first ? limits().request_timeout : limits().keep_alive_timeout);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_head();
    });
  }

  void read_head() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(limits().max_header_bytes));
    parser_->body_limit(limits().max_body_bytes);
    // From here the whole request must arrive before one deadline.
    stream_.expires_after(limits().request_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  // Answers a request that cannot be served and closes the connection.
  bool refuse_on(error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "Request header fields too large");
    if (ec == http::error::body_limit)
      return refuse(413, "Request body too large (limit " + std::to_string(limits().max_body_bytes) + " bytes)");
    if (ec == beast::error::timeout || ec == asio::error::eof || ec == asio::error::connection_reset ||
        ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
        ec == http::error::partial_message) {
      close();  // gone, or too slow: nobody to answer
      return true;
    }
    return refuse(400, "Bad request");
  }

  bool refuse(int status, const std::string& message) {
    keep_alive_ = false;
    HttpResponse res;
    res.status = status;
    res.set_content(json_error_body(message), "application/json");
    write_whole(std::move(res));
    return true;
  }

  void on_head(error_code ec) {
    if (ec) {
      refuse_on(ec);
      return;
    }
    auto& head = parser_->get();
    if (head.target().size() > limits().max_request_line_bytes) {
      refuse(414, "Request line too long");
      return;
    }
    if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > limits().max_header_count) {
      refuse(431, "Too many request header fields");
      return;
    }
    auto expect = head.find(http::field::expect);
    if (expect != head.end() && beast::iequals(expect->value(), "100-continue") && !parser_->is_done()) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) {
        self->refuse_on(ec);
        return;
      }
      self->dispatch_request();
    });
  }

  void dispatch_request() {
    auto message = parser_->release();
    parser_.reset();
    keep_alive_ = message.keep_alive();
    http11_ = message.version() >= 11;
    auto request = std::make_shared<HttpRequest>(to_http_request(std::move(message), remote_addr_));
    head_only_ = request->method == "HEAD";
    stream_.expires_never();  // the handler's time is not the client's

    auto run = [self = shared_from_this(), request] {
      auto response = std::make_shared<HttpResponse>();
      self->state_->router.handle(*request, *response);
      std::cout << "[http] " << request->method << " " << request->path << " " << response->status << std::endl;
      asio::dispatch(self->stream_.get_executor(), [self, response] { self->respond(std::move(*response)); });
    };
    switch (state_->router.placement(*request)) {
      case Runs::on_io_thread: return run();
      case Runs::on_worker: return asio::post(state_->workers, std::move(run));
      case Runs::on_password_worker: {
        // Shed the storm rather than queue it for minutes: a sign-in is
        // refused at once when the queue is full, or when it waited past the
        // bound by the time a hashing thread is free.
        auto shed = [self = shared_from_this(), request](const char* why) {
          std::cout << "[http] " << request->method << " " << request->path << " 503 (" << why << ")" << std::endl;
          asio::dispatch(self->stream_.get_executor(), [self] { self->respond(busy_answer()); });
        };
        if (state_->password_jobs >= state_->options.max_password_queue) return shed("password queue full");
        ++state_->password_jobs;
        const auto deadline = std::chrono::steady_clock::now() + state_->options.max_password_wait;
        return asio::post(state_->password_workers,
                          [state = state_, run = std::move(run), shed = std::move(shed), deadline] {
                            if (std::chrono::steady_clock::now() > deadline)
                              shed("waited too long for a password worker");
                            else
                              run();
                            --state->password_jobs;
                          });
      }
    }
  }

  void respond(HttpResponse res) {
    for (const auto& [name, value] : state_->options.default_headers)
      if (!res.has_header(name)) res.headers.emplace_back(name, value);
    if (!res.stream) return write_whole(std::move(res));
    auto start = std::move(res.stream);
    res.stream = nullptr;
    auto head = std::make_shared<HttpResponse>(std::move(res));
    start(stream_.get_executor(),
          [self = shared_from_this(), head](std::expected<std::unique_ptr<ChunkSource>, StreamRefusal> ready) {
            asio::dispatch(self->stream_.get_executor(),
                           [self, head, ready = std::make_shared<decltype(ready)>(std::move(ready))]() mutable {
                             if (!*ready) {
                               HttpResponse refused;
                               refused.status = (*ready).error().status;
                               refused.headers = head->headers;
                               refused.set_content(json_error_body((*ready).error().message), "application/json");
                               return self->write_whole(std::move(refused));
                             }
                             self->source_ = std::move(**ready);
                             self->start_stream(std::move(*head));
                           });
          });
  }

  std::string head_text(const HttpResponse& res, const std::string& framing) const {
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason(res.status) + "\r\n";
    for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
    if (!res.content_type.empty()) out += "Content-Type: " + res.content_type + "\r\n";
    out += framing;
    if (!keep_alive_) out += "Connection: close\r\n";
    return out + "\r\n";
  }

  void write_whole(HttpResponse res) {
    const bool bodiless = res.status == 204 || res.status == 304 || res.status < 200;
    out_ = head_text(res, bodiless ? "" : "Content-Length: " + std::to_string(res.body.size()) + "\r\n");
    if (!head_only_ && !bodiless) out_ += res.body;
    write_out([self = shared_from_this()] { self->finish_exchange(); });
  }

  // A streamed body. At most one write is in flight; the next piece is asked
  // for once the one before has been written (a client that stops reading
  // holds the engine back, and the write timeout ends it). The first piece is
  // asked for before the head leaves: an engine that has it at once (echo, a
  // file) sends both in one write, one that does not sends the head alone
  // first, as soon as the handlers ready now have run.
  void start_stream(HttpResponse res) {
    // HTTP/1.0 knows no chunks: the body then ends with the connection.
    if (!http11_ && !res.stream_length) keep_alive_ = false;
    chunked_ = http11_ && !res.stream_length;
    std::string framing = res.stream_length ? "Content-Length: " + std::to_string(*res.stream_length) + "\r\n"
                          : chunked_        ? "Transfer-Encoding: chunked\r\n"
                                            : "";
    res.set_header("X-Accel-Buffering", "no");
    out_ = head_text(res, framing);
    if (head_only_) {
      source_.reset();
      return write_out([self = shared_from_this()] { self->finish_exchange(); });
    }
    head_waiting_ = true;
    ended_ = false;
    ask_next();
    if (!head_waiting_) return;  // the first piece came at once and left with it
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->head_waiting_) return;
      self->head_waiting_ = false;
      self->write_stream();
    });
  }

  void ask_next() {
    if (!source_ || asked_ || ended_) return;
    asked_ = true;
    source_->next([self = shared_from_this()](ChunkSource::Chunk chunk) {
      asio::dispatch(self->stream_.get_executor(), [self, chunk = std::move(chunk)]() mutable {
        self->asked_ = false;
        if (!self->source_) return;  // the connection closed meanwhile
        if (!chunk) {
          // Cut without the terminating chunk: the client sees a broken
          // stream, not a short result.
          std::cerr << "[http] stream failed: " << chunk.error() << std::endl;
          return self->close();
        }
        self->add_to_stream(std::move(*chunk));
      });
    });
  }

  // A piece (or the end: nullopt) joins what is waiting to be written.
  void add_to_stream(std::optional<std::string> piece) {
    if (!piece) {
      ended_ = true;
      source_.reset();
      if (chunked_) waiting_ += "0\r\n\r\n";
    } else if (piece->empty()) {
      return ask_next();
    } else if (chunked_) {
      char size[20];
      const auto end = std::to_chars(size, size + sizeof size, piece->size(), 16).ptr;  // lower-case hex
      waiting_.append(size, end);
      waiting_ += "\r\n";
      waiting_ += *piece;
      waiting_ += "\r\n";
    } else {
      waiting_ += *piece;
    }
    if (head_waiting_) {
      head_waiting_ = false;
      return write_stream();
    }
    if (!writing_) write_stream();
  }

  // Writes the head (if it has not left yet) and whatever waits, then asks for
  // more, or ends the exchange after the last piece.
  void write_stream() {
    out_ += waiting_;
    waiting_.clear();
    if (out_.empty()) return ended_ ? finish_exchange() : ask_next();
    writing_ = true;
    write_out([self = shared_from_this()] {
      self->writing_ = false;
      self->out_.clear();
      if (!self->waiting_.empty()) return self->write_stream();
      if (self->ended_) return self->finish_exchange();
      self->ask_next();
    });
  }

  template <typename Next>
  void write_out(Next next) {
    stream_.expires_after(limits().write_timeout);
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this(), next = std::move(next)](error_code ec, std::size_t) mutable {
                        if (ec) return self->close();
                        next();
                      });
  }

  void finish_exchange() {
    if (keep_alive_ && !state_->stopping) return wait_for_request(false);
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    close();
  }

  void close() {
    source_.reset();
    error_code ec;
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  HttpServer::State* state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::unique_ptr<ChunkSource> source_;
  std::string out_;
  std::string remote_addr_;
  bool keep_alive_ = true;
  bool http11_ = true;
  bool head_only_ = false;
  bool chunked_ = true;
  // The stream's state (start_stream): what waits for the write in flight,
  // the head not written yet, a piece asked for, a write in flight, the last
  // piece received.
  std::string waiting_;
  bool head_waiting_ = false;
  bool asked_ = false;
  bool writing_ = false;
  bool ended_ = false;
};

void accept_next(HttpServer::State* state) {
  // Each new connection goes to the next I/O thread's context in turn.
  asio::io_context& target = *state->contexts[state->next_context];
  state->next_context = (state->next_context + 1) % state->contexts.size();
  // The peer's address comes with the accept (no getpeername per connection).
  state->acceptor.async_accept(target, state->accepted_peer, [state](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !state->acceptor.is_open()) return;
    if (!ec) {
      if (state->connections >= state->options.limits.max_connections) {
        error_code ignored;
        socket.close(ignored);  // full: refuse at once rather than queue
      } else {
        std::make_shared<Session>(std::move(socket), state->accepted_peer, state)->start();
      }
    }
    accept_next(state);
  });
}

}  // namespace

HttpServer::HttpServer(const Router& router, ServerOptions options)
    : state_(std::make_unique<State>(router, std::move(options))) {}

HttpServer::~HttpServer() {
  stop();
  state_->workers.join();
  state_->password_workers.join();
}

std::expected<int, std::string> HttpServer::bind(const std::string& host, int port) {
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (ec) return std::unexpected("Cannot listen on " + host + ": not an IP address");
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("Cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
  return acceptor.local_endpoint().port();
}

void HttpServer::run() {
  accept_next(state_.get());
  for (std::size_t i = 1; i < state_->contexts.size(); ++i)
    state_->io_threads.emplace_back([context = state_->contexts[i].get()] { context->run(); });
  state_->contexts.front()->run();
  for (auto& t : state_->io_threads) t.join();
  state_->io_threads.clear();
}

void HttpServer::stop() {
  if (state_->stopping.exchange(true)) return;
  asio::post(*state_->contexts.front(), [state = state_.get()] {
    error_code ec;
    state->acceptor.close(ec);
  });
  for (auto& guard : state_->keep_running) guard.reset();
  for (auto& context : state_->contexts) context->stop();
  state_->workers.stop();
  state_->password_workers.stop();
}

std::size_t HttpServer::open_connections() const { return state_->connections; }

}  // namespace velto::service
