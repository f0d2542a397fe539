#pragma once
// Plain HTTP(S) GET with libcurl for the updater: the whole answer is kept in
// memory, bounded by a size limit, with a callback for every piece received.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velto::updater {

struct HttpAnswer {
  long status = 0;
  std::vector<unsigned char> body;
};

struct FetchOptions {
  std::size_t max_bytes = 1 << 20;
  std::chrono::seconds connect_timeout{30};
  // The transfer is given up when it stays below 1 byte/s for this long.
  std::chrono::seconds stall_timeout{60};
  std::chrono::seconds total_timeout{0};  // 0: no overall limit
  // Called for every piece received: its length and the total announced by
  // the server (Content-Length), when it announced one.
  std::function<void(std::size_t piece, std::optional<std::uint64_t> announced_total)> on_piece;
};

struct HttpFailure {
  std::string message;
  // The server had begun its answer: the failure came while reading the body
  // (cut short, over the limit), not while connecting or sending.
  bool while_reading_body = false;
};

// Any HTTP status is an answer; only transport problems, a refused scheme, an
// answer over the limit or one cut short are failures. Only http and https
// addresses (also after redirects) are fetched.
std::expected<HttpAnswer, HttpFailure> http_get(const std::string& url, const FetchOptions& options);

}  // namespace velto::updater
