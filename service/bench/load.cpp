// Load generator for velto-service (one thread, asynchronous sockets, so the
// generator itself holds no thread per connection):
//   velto-service-load streams URL API_KEY CLIENTS [ROUNDS]
//     CLIENTS concurrent onboarding translations per round; time to the
//     connection, to the first piece and to the end of each stream, and the
//     longest wait between two pieces of a stream (pieces held back and sent
//     together show there).
//   velto-service-load signin URL API_KEY RATE SECONDS [ACCOUNTS]
//     signs up ACCOUNTS accounts (auto_confirm must be on), then RATE password
//     sign-ins per second for SECONDS, spread over them; latency of each.
// URL is http://HOST:PORT (loopback), or several joined by commas: the
// exchanges are then spread over them in turn. Exits 1 when a request failed.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Outcome {
  int status = 0;  // 0: no answer
  double connect_ms = -1;
  double first_piece_ms = -1;
  double longest_gap_ms = 0;  // between two pieces, or the last piece and the end event
  double total_ms = 0;
  bool complete = false;  // a stream's end event arrived
};

// One request on its own connection ("Connection: close"), read to the end.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(asio::io_context& io, tcp::endpoint endpoint, const std::string& request, std::function<void(Outcome)> done)
      : socket_(io), endpoint_(endpoint), request_(request), done_(std::move(done)) {}

  void start() {
    begin_ = Clock::now();
    socket_.async_connect(endpoint_, [self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return self->finish();
      self->outcome_.connect_ms = self->elapsed();
      asio::async_write(self->socket_, asio::buffer(self->request_), [self](boost::system::error_code ec, std::size_t) {
        if (ec) return self->finish();
        self->read();
      });
    });
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(buffer_),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              self->answer_.append(self->buffer_.data(), n);
                              self->note_events();
                              if (ec) return self->finish();
                              self->read();
                            });
  }

  // Pieces and the end event that arrived with the last read.
  void note_events() {
    static constexpr std::string_view kPiece = "event: response.output_text.delta", kEnd = "event: response.completed";
    bool arrived = false;
    for (auto at = answer_.find("event: response.", scanned_); at != std::string::npos;
         at = answer_.find("event: response.", scanned_)) {
      const std::string_view rest = std::string_view(answer_).substr(at);
      if (rest.size() < kEnd.size()) break;  // the rest of the name comes with the next read
      arrived = arrived || rest.starts_with(kPiece) || rest.starts_with(kEnd);
      scanned_ = at + 1;
    }
    if (!arrived) return;
    const double now = elapsed();
    if (outcome_.first_piece_ms < 0)
      outcome_.first_piece_ms = now;
    else
      outcome_.longest_gap_ms = std::max(outcome_.longest_gap_ms, now - last_event_ms_);
    last_event_ms_ = now;
  }

  double elapsed() const { return std::chrono::duration<double, std::milli>(Clock::now() - begin_).count(); }

  void finish() {
    outcome_.total_ms = elapsed();
    if (answer_.starts_with("HTTP/1.1 ")) outcome_.status = std::atoi(answer_.c_str() + 9);
    outcome_.complete = answer_.find("response.completed") != std::string::npos;
    done_(outcome_);
  }

  tcp::socket socket_;
  tcp::endpoint endpoint_;
  std::string request_;
  std::function<void(Outcome)> done_;
  std::array<char, 4096> buffer_{};
  std::string answer_;
  std::size_t scanned_ = 0;
  double last_event_ms_ = 0;
  Outcome outcome_;
  Clock::time_point begin_;
};

std::string post(const std::string& host, const std::string& target, const std::string& key, const std::string& body,
                 bool bearer_key) {
  std::string text = "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\napikey: " + key + "\r\n";
  if (bearer_key) text += "Authorization: Bearer " + key + "\r\n";
  return text + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
}

void report(const char* what, const std::vector<double>& v) {
  std::printf("%s ms: p50 %.1f  p99 %.1f  max %.1f  (n=%zu)\n", what, percentile(v, 0.5), percentile(v, 0.99),
              percentile(v, 1.0), v.size());
}

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: %s streams URL API_KEY CLIENTS [ROUNDS]\n"
                 "       %s signin URL API_KEY RATE SECONDS [ACCOUNTS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const std::string mode = argv[1], urls = argv[2], key = argv[3];
  std::vector<tcp::endpoint> endpoints;
  std::string host;
  for (std::size_t start = 0; start < urls.size();) {
    const std::size_t end = std::min(urls.find(',', start), urls.size());
    const std::string url = urls.substr(start, end - start);
    const auto colon = url.rfind(':');
    host = url.substr(7, colon - 7);
    const auto port = static_cast<unsigned short>(std::atoi(url.c_str() + colon + 1));
    endpoints.emplace_back(asio::ip::make_address(host), port);
    start = end + 1;
  }
  const tcp::endpoint endpoint = endpoints.front();
  asio::io_context io;
  int failures = 0;

  if (mode == "streams") {
    const int clients = std::atoi(argv[4]);
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 1;
    const std::string request =
        post(host, "/functions/v1/onboarding-translate", key,
             R"({"target_language":"en","text":"hola mundo, esto es una prueba de carga"})", true);
    std::vector<double> connect, first, gap, total;
    const auto started = Clock::now();
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < clients; ++i)
        std::make_shared<Exchange>(io, endpoints[i % endpoints.size()], request, [&](Outcome o) {
          if (o.status != 200 || !o.complete) {
            ++failures;
            return;
          }
          connect.push_back(o.connect_ms);
          first.push_back(o.first_piece_ms);
          gap.push_back(o.longest_gap_ms);
          total.push_back(o.total_ms);
        })->start();
      io.run();
      io.restart();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("streams: %zu complete, %d failed, %d concurrent, %d rounds\n", total.size(), failures, clients,
                rounds);
    report("time to connect", connect);
    report("time to first piece", first);
    report("longest wait between pieces", gap);
    report("stream duration", total);
    std::printf("streams completed per second: %.1f\n", total.size() / seconds);
    return failures == 0 ? 0 : 1;
  }

  if (mode == "signin") {
    const int rate = std::atoi(argv[4]), seconds = std::atoi(argv[5]);
    const int accounts = argc > 6 ? std::atoi(argv[6]) : 100;
    auto credentials = [](int i) {
      return "{\"email\":\"bench-" + std::to_string(i) + "@example.com\",\"password\":\"bench-password-" +
             std::to_string(i) + "\"}";
    };
    // Accounts first, ten at a time (a second run finds them there: 200 either way).
    std::map<int, int> signup_status;
    for (int start = 0; start < accounts; start += 10) {
      for (int i = start; i < std::min(accounts, start + 10); ++i)
        std::make_shared<Exchange>(io, endpoint, post(host, "/auth/v1/signup", key, credentials(i), false),
                                   [&, i](Outcome o) { signup_status[i] = o.status; })
            ->start();
      io.run();
      io.restart();
    }
    std::vector<double> latency;
    std::map<int, int> statuses;
    asio::steady_timer pacer(io);
    const int total = rate * seconds;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(1, rate));
    const auto started = Clock::now();
    std::function<void(int)> send = [&](int n) {
      if (n >= total) return;
      std::make_shared<Exchange>(
          io, endpoint, post(host, "/auth/v1/token?grant_type=password", key, credentials(n % accounts), false),
          [&](Outcome o) {
            ++statuses[o.status];
            if (o.status == 200)
              latency.push_back(o.total_ms);
            else
              ++failures;
          })
          ->start();
      // Open loop: the next request leaves on schedule whatever the answers do.
      pacer.expires_at(started + interval * (n + 1));
      pacer.async_wait([&, n](boost::system::error_code) { send(n + 1); });
    };
    send(0);
    io.run();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::printf("sign-ins: %d sent at %d/s for %d s over %d accounts; answers:", total, rate, seconds, accounts);
    for (auto [status, count] : statuses) std::printf(" %d x%d", status, count);
    std::printf("\n");
    report("sign-in latency", latency);
    std::printf("achieved: %.1f sign-ins per second\n", latency.size() / elapsed);
    return failures == 0 ? 0 : 1;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
