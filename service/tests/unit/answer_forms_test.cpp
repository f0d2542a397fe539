// The streamed events are written by hand for speed; they must stay byte for
// byte what the JSON library writes for the same piece (the program's parser
// and every test were built against that output).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>

#include "transform/answer_forms.hpp"

namespace velto::service {
namespace {

std::string library_dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The library's objects keep their keys sorted, so "delta" is written before "type" whatever the
// order here. The hand-written form has to use that order too.
std::string library_translation_event(const std::string& piece) {
  return "event: response.output_text.delta\ndata: " +
         library_dump({{"type", "response.output_text.delta"}, {"delta", piece}}) + "\n\n";
}

// Sorting applies at each level: "choices" comes before "object", and "delta" before "index". The
// explicit array call keeps the one choice inside a list.
std::string library_rewrite_event(const std::string& piece) {
  return "data: " +
         library_dump({{"object", "chat.completion.chunk"},
                       {"choices", nlohmann::json::array({{{"index", 0}, {"delta", {{"content", piece}}}}})}}) +
         "\n\n";
}

void expect_as_library(const std::string& piece, const std::string& why) {
  EXPECT_EQ(translation_piece_event(piece), library_translation_event(piece)) << why;
  EXPECT_EQ(rewrite_piece_event(piece), library_rewrite_event(piece)) << why;
}

TEST(AnswerForms, PieceEventsAreWhatTheJsonLibraryWrites) {
  struct Case {
    const char* why;
    std::string piece;
  };
  // The control characters need an explicit length of 4, because a string built from the bare
  // literal would stop at its leading NUL and be empty.
  const Case cases[] = {
      {"plain words", " hol"},
      {"empty", ""},
      {"quotes and backslashes", R"(say "hi" \ C:\path)"},
      {"JSON's short escapes", "a\bb\tc\nd\fe\rf"},
      {"other control characters", std::string("\x00\x01\x1f\x0b", 4)},
      {"DEL and a slash stay as they are", "\x7f/</script>"},
      {"two-, three- and four-byte characters", "añ€😀"},
      {"the edges of well-formed UTF-8",
       "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {"a lone continuation byte", "a\x80z"},
      {"a cut sequence at the end", "ab\xe2\x82"},
      {"an overlong slash", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80"},
      {"a byte that never starts a sequence", "\xff\xfe"},
  };
  for (const auto& c : cases) expect_as_library(c.piece, c.why);

  // Random pieces, mostly of the bytes that need care.
  std::mt19937 random(20270103);
  // The literal holds 13 characters, so a length of 14 takes in its terminating NUL as well. The
  // second part mixes whole characters with stray lead and continuation bytes, and a random draw
  // can cut or join them in any way.
  const std::string alphabet = std::string("\"\\\b\t\n\f\r\x01\x1f\x7f a/", 14) +
                               "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80\xbf\xed\xa0\xf4\x90\xc0\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string piece;
    // Lengths run from 0 to 11. The seed is fixed, so piece number i is the same in each run and
    // the number in a failure message is enough to find it again.
    for (int n = static_cast<int>(random() % 12); n > 0; --n) piece += alphabet[random() % alphabet.size()];
    expect_as_library(piece, "random piece " + std::to_string(i));
  }
}

}  // namespace
}  // namespace velto::service
