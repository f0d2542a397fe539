// The streamed answer of an OpenAI-compatible model server, as the service's
// openai engine reads it (any bytes a local or hosted server may send).
// Input: one byte giving the size of the reads the body is split into (1 to
// 16), then the body.
// Checks: every piece is non-empty UTF-8; one read and small reads give the
// same pieces, completeness and error (an answer is read the same however
// the network splits it); a complete answer was one of the protocol; an
// error ends the reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/checks.hpp"
#include "transform/chat_stream_reader.hpp"

using velto::fuzz::check;
using velto::service::ChatStreamReader;

namespace {

struct Read {
  std::vector<std::string> pieces;
  bool complete = false;
  bool read_any = false;
  std::optional<std::string> error;
};

Read read(std::string_view body, std::size_t read_size) {
  ChatStreamReader reader;
  Read out;
  for (std::size_t at = 0; at < body.size(); at += read_size) {
    reader.feed(body.substr(at, read_size), out.pieces);
    if (reader.error()) check(reader.ended(), "an error did not end the reading");
  }
  reader.finish(out.pieces);
  for (const auto& piece : out.pieces) {
    check(!piece.empty(), "an empty piece was handed out");
    check(velto::fuzz::is_valid_utf8(piece), "a piece is not valid UTF-8");
  }
  out.complete = reader.complete();
  out.read_any = reader.read_any();
  out.error = reader.error();
  check(!out.complete || out.read_any, "complete without a chunk of the protocol");
  if (out.error)
    check(velto::fuzz::is_valid_utf8(*out.error) && !out.error->empty(), "an error text is empty or not UTF-8");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t read_size = data[0] % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const Read whole = read(body, body.size() + 1);
  const Read split = read(body, read_size);
  check(whole.pieces == split.pieces, "small reads changed the pieces");
  check(whole.complete == split.complete, "small reads changed whether the answer is complete");
  check(whole.read_any == split.read_any, "small reads changed whether a chunk was read");
  check(whole.error == split.error, "small reads changed the error");
  return 0;
}
