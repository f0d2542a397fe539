// Reads the streamed answer of an OpenAI-compatible chat completion as its
// bytes arrive, in the dialects the servers people run actually speak
// (api.openai.com, llama.cpp's server, Ollama, vLLM and the proxies in front):
//   - server-sent events: "data:" with or without the space, lines ended by
//     LF, CR LF or CR, ": comments" (keep-alives), events split across reads
//     anywhere, an event's data over several "data:" lines;
//   - chunks whose first choice's delta carries "content" (a string; empty,
//     null or missing is no text: role-only first chunks, finish chunks);
//     "finish_reason" and "data: [DONE]" mark the answer whole; chunks with
//     empty "choices" (the final usage chunk) carry nothing;
//   - an error in the stream: {"error": ...} as data, data of an
//     "event: error", or llama.cpp's own "error: {...}" line;
//   - a server that ignored "stream": one JSON document (a completion or an
//     error) instead of events.
// Nothing is read after [DONE] or an error. A stream that ends with neither
// [DONE] nor a finish_reason is not complete(): it was cut.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velto::service {

class ChatStreamReader {
 public:
  // Reads more of the body; appends the text pieces it completed.
  void feed(std::string_view bytes, std::vector<std::string>& pieces);
  // The body ended: reads what is left (a last line or event without its end).
  void finish(std::vector<std::string>& pieces);

  // The message of an error the server reported in its answer.
  const std::optional<std::string>& error() const { return error_; }
  // [DONE] or a finish_reason arrived: the answer is whole.
  bool complete() const { return done_ || finished_; }
  // [DONE] or an error arrived: later bytes are not read.
  bool ended() const { return done_ || error_.has_value(); }
  // Any chunk (or [DONE]) arrived: the body is an answer of this protocol.
  bool read_any() const { return read_any_; }

 private:
  void append_to_line(std::string_view bytes);
  void handle_line(std::string_view line, std::vector<std::string>& pieces);
  void dispatch(std::string_view data, std::vector<std::string>& pieces);
  void dispatch(std::string_view data, const nlohmann::json& chunk, std::vector<std::string>& pieces);
  void report(std::string error);
  void handle_chunk(const nlohmann::json& chunk, std::vector<std::string>& pieces);

  enum class Shape { unknown, events, document };
  Shape shape_ = Shape::unknown;
  std::string line_;  // the line being read
  bool line_oversized_ = false;
  bool after_cr_ = false;  // the last byte was CR: a following LF belongs to it
  std::string data_;       // data lines of the event being read that are no JSON alone
  bool data_pending_ = false;
  std::string event_;     // the event's "event:" name
  std::string document_;  // Shape::document: the whole body
  std::optional<std::string> error_;
  bool done_ = false;
  bool finished_ = false;
  bool read_any_ = false;
};

// The text of a server's error value: {"message": ...}, a string, or the JSON
// itself, cut to a length a log line or an error answer can carry.
std::string upstream_error_text(const nlohmann::json& error);

// The message in the body of a refused request: {"error": {"message"}},
// {"error": "..."}, {"message"}, {"detail"}, or the body's text.
std::string upstream_error_message(std::string_view body);

}  // namespace velto::service
