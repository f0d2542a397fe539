// The service's streamed answer, as any bytes the network may deliver.
// Input: one byte choosing the answer form (bit 0) and the size of the reads
// the body is split into (the other bits), then the body.
// Checks: every piece is non-empty UTF-8; what the reader accumulates is
// exactly its pieces; the pieces of the body fed in one read are a prefix of
// the pieces of the same body fed in small reads (a line is handled when its
// line feed arrives, wherever the reads split it; after a terminator the
// lines of the same read wait, so small reads can only see more).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/checks.hpp"
#include "translator/answer_reader.hpp"

using velto::fuzz::check;
using velto::translator::AnswerForm;
using velto::translator::AnswerReader;

namespace {

std::vector<std::string> read_pieces(AnswerForm form, std::string_view body, std::size_t read_size) {
  std::vector<std::string> pieces;
  AnswerReader reader(form, [&](const std::string& piece) {
    check(!piece.empty(), "an empty piece was handed out");
    check(velto::fuzz::is_valid_utf8(piece), "a piece is not valid UTF-8");
    pieces.push_back(piece);
  });
  for (std::size_t at = 0; at < body.size(); at += read_size) reader.feed(body.substr(at, read_size));
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  check(reader.accumulated() == joined, "accumulated() differs from the pieces handed out");
  check(reader.has_pieces() == !pieces.empty(), "has_pieces() disagrees with the pieces handed out");
  return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const AnswerForm form = (data[0] & 1) ? AnswerForm::Rewrite : AnswerForm::Translation;
  const std::size_t read_size = (data[0] >> 1) % 16 + 1;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const auto whole = read_pieces(form, body, body.size() + 1);
  const auto split = read_pieces(form, body, read_size);
  check(whole.size() <= split.size(), "small reads produced fewer pieces than one read");
  for (std::size_t i = 0; i < whole.size(); ++i) check(whole[i] == split[i], "small reads changed a piece");
  return 0;
}
