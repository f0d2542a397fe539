// A request as the route handlers see it, and the answer they build: either a
// whole body, or a body streamed piece by piece after the head (an event
// stream, a file). The server owns the connection; handlers never see it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace velto::service {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", ...
  std::string target;  // as sent: path and query
  std::string path;    // without the query, percent-decoded
  std::string body;
  std::string remote_addr;           // the connection's peer
  HeaderList headers;                // names as sent
  HeaderList params;                 // query string and url-encoded form body, decoded
  std::vector<std::string> matches;  // the route pattern's groups; [0] is the whole path

  bool has_header(std::string_view name) const;
  // The first value of a header (names compare without case), or "".
  std::string get_header_value(std::string_view name) const;
  // Every value of a header sent on several lines, in the order they came.
  std::vector<std::string> get_header_values(std::string_view name) const;
  bool has_param(std::string_view name) const;
  std::string get_param_value(std::string_view name) const;
};

// "/a%20b" -> "/a b" ("+" stays).
std::string decode_path(std::string_view path);

// "a=1&b=x%20y+z" -> {{"a","1"},{"b","x y z"}}. Malformed escapes stay as written.
HeaderList parse_query(std::string_view query);

// The rest of a streamed body, produced after the head went out.
class ChunkSource {
 public:
  using Chunk = std::expected<std::optional<std::string>, std::string>;
  virtual ~ChunkSource() = default;
  // Calls `done` exactly once, on the connection's executor: the next chunk,
  // nullopt when the body is complete, or an error (the connection is then
  // cut, so the client sees a broken body rather than a short one).
  virtual void next(std::function<void(Chunk)> done) = 0;
};

struct StreamRefusal {
  int status = 500;
  std::string message;  // sent as {"error": message}
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string content_type;

  // Set for a streamed answer: runs on the connection's executor once the
  // handler returns, and hands over the body source — or a refusal, answered
  // as a JSON error instead of the stream.
  using StreamReady = std::function<void(std::expected<std::unique_ptr<ChunkSource>, StreamRefusal>)>;
  using StreamStart = std::function<void(boost::asio::any_io_executor, StreamReady)>;
  StreamStart stream;
  std::optional<std::uint64_t> stream_length;  // known length: sent as Content-Length instead of chunks

  void set_header(std::string name, std::string value);
  bool has_header(std::string_view name) const;
  void set_content(std::string content, std::string type);
  void set_redirect(const std::string& location, int status = 302);
  void set_stream(std::string type, StreamStart start);
};

}  // namespace velto::service
