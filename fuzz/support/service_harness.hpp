#pragma once
// The service's sign-in and transformation routes answering raw HTTP requests
// in memory: Beast's request parser with the server's limits (request line,
// headers, form and JSON bodies), the server's conversion to the handlers'
// request, then the real router, handlers, sign-in service and SQLite store,
// without a socket. A streamed answer is pumped to its end on a private I/O
// context. The store, outbox and data live in a scratch folder that starts
// afresh every few thousand requests, so a long run stays small and fast.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace velto::fuzz {

struct Answer {
  int status = 0;
  service::HeaderList headers;  // Content-Type among them
  std::string body;             // a streamed answer's pieces put together
  bool streamed = false;
  bool stream_failed = false;  // the stream ended with an error (the connection would be cut)
  service::HeaderList params;  // the parameters decoded from the request

  // The first value of a header (names compare without case).
  std::optional<std::string> header(std::string_view name) const;
};

class ServiceHarness {
 public:
  static constexpr std::string_view kApiKey = "fuzz-api-key";
  static constexpr std::string_view kEmail = "fuzz@example.com";
  static constexpr std::string_view kPassword = "fuzz-password";
  // A loopback redirect address the sign-in pages accept.
  static constexpr std::string_view kRedirect = "http://127.0.0.1:53682/callback";

  ServiceHarness();
  ~ServiceHarness();

  // Answers one raw request (request line, headers, body).
  Answer handle(std::string_view raw_request);

  // An access token of the confirmed account, valid for the next request
  // (the store restarts between requests now and then, with a new one).
  const std::string& access_token() const { return access_token_; }

 private:
  struct State;
  void start();

  std::string scratch_;
  std::unique_ptr<State> state_;
  std::string access_token_;
  std::size_t handled_ = 0;
};

// Request-line text: the bytes as they may stand in a request target, with
// blanks, line breaks and other control characters percent-encoded and
// everything else (percent escapes included) kept raw for the query parser.
std::string encode_query_value(std::string_view value);

}  // namespace velto::fuzz
