#pragma once
// Reads the service's streamed answer (server-sent-event lines) as its bytes
// arrive, in one of two forms:
//   translation: "event: response.output_text.delta" lines announce data
//                lines {"delta": "..."}; "event: response.completed" makes the
//                next data line a terminator; an empty line clears the event.
//   rewrite:     data lines {"choices":[{"delta":{"content":"..."}}]}; the
//                data "[DONE]" is a terminator; other lines are ignored.
// A line is handled as soon as its line feed arrives: each non-empty piece is
// appended to the result and handed to the piece callback at once. Lines are
// decoded as UTF-8 (invalid sequences become U+FFFD) and trimmed, so CR LF
// endings work and a character split across reads arrives whole. After a
// terminator the lines already received wait for the next read; bytes still
// buffered when the body ends (a last line without a line feed) are never
// examined.
#include <functional>
#include <string>
#include <string_view>

namespace velto::translator {

enum class AnswerForm { Translation, Rewrite };

class AnswerReader {
 public:
  using PieceCallback = std::function<void(const std::string& piece)>;

  AnswerReader(AnswerForm form, PieceCallback on_piece);

  // One read of the body, any size, split anywhere.
  void feed(std::string_view bytes);

  // All pieces so far, in arrival order, untrimmed.
  const std::string& accumulated() const { return accumulated_; }
  // Whether any piece arrived (a result of white space still counts).
  bool has_pieces() const { return has_pieces_; }

 private:
  // Returns false when the line was a terminator.
  bool handle_line(std::string_view raw);
  void handle_translation(std::string_view line);
  bool is_translation_terminator(std::string_view line) const;
  void handle_rewrite(std::string_view data);
  void add_piece(std::string piece);

  AnswerForm form_;
  PieceCallback on_piece_;
  std::string buffer_;
  std::string event_type_;
  std::string accumulated_;
  bool has_pieces_ = false;
};

}  // namespace velto::translator
