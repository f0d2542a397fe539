#include "translator/answer_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace velto::translator {
namespace {

struct ReaderCase {
  const char* name;
  AnswerForm form;
  std::vector<std::string> reads;  // the body as the network delivers it
  std::vector<std::string> pieces;
};

class AnswerReaderCases : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(AnswerReaderCases, EmitsEachPieceOnceItsLineIsComplete) {
  std::vector<std::string> pieces;
  AnswerReader reader(GetParam().form, [&](const std::string& piece) { pieces.push_back(piece); });
  for (const std::string& read : GetParam().reads) reader.feed(read);
  EXPECT_EQ(pieces, GetParam().pieces);
  std::string joined;
  for (const auto& piece : GetParam().pieces) joined += piece;
  EXPECT_EQ(reader.accumulated(), joined);
}

constexpr auto T = AnswerForm::Translation;
constexpr auto R = AnswerForm::Rewrite;
const std::string kDelta = "event: response.output_text.delta\n";
std::string delta(const std::string& json_text) { return "data: {\"delta\":\"" + json_text + "\"}\n"; }
std::string content(const std::string& json_text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + json_text + "\"}}]}\n";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, AnswerReaderCases,
    ::testing::Values(
        ReaderCase{"translation_basic",
                   T,
                   {kDelta + delta("Hel") + delta("lo") + "event: response.completed\ndata: {}\n"},
                   {"Hel", "lo"}},
        ReaderCase{"empty_line_clears_event_type", T, {kDelta + delta("a") + "\n" + delta("b")}, {"a"}},
        ReaderCase{"other_event_types_ignored",
                   T,
                   {"event: response.created\n" + delta("x") + "event:response.output_text.delta\n" + delta("y")},
                   {"y"}},
        ReaderCase{
            "crlf_lines", T, {"event: response.output_text.delta\r\n", "data: {\"delta\":\"a\"}\r\n\r\n"}, {"a"}},
        ReaderCase{"line_split_across_reads",
                   T,
                   {"event: response.out", "put_text.delta\ndata: {\"del", "ta\":\"ok\"}", "\n"},
                   {"ok"}},
        ReaderCase{
            "character_split_across_reads", T, {kDelta + "data: {\"delta\":\"h\xC3", "\xA9\"}\n"}, {"h\xC3\xA9"}},
        ReaderCase{"four_byte_character_split_three_ways",
                   R,
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F", "\x98", "\x80\"}}]}\n"},
                   {"\xF0\x9F\x98\x80"}},
        ReaderCase{"invalid_utf8_becomes_replacement",
                   T,
                   {kDelta + "data: {\"delta\":\"a\xFF"
                             "b\"}\n"},
                   {"a\xEF\xBF\xBD"
                    "b"}},
        ReaderCase{
            "last_line_without_line_feed_not_examined", T, {kDelta + delta("a") + "data: {\"delta\":\"b\"}"}, {"a"}},
        ReaderCase{"null_and_empty_and_missing_delta",
                   T,
                   {kDelta + "data: {\"delta\":null}\ndata: {\"delta\":\"\"}\ndata: {}\n" + delta("z")},
                   {"z"}},
        ReaderCase{"hostile_translation_lines",
                   T,
                   {kDelta +
                    "data: not json\ndata: [\"x\"]\ndata: {\"delta\":5}\ndata:\ndata: {\"delta\":\"\\u0000\"}\n"
                    ": comment\nid: 7\nretry: 10\n" +
                    delta("ok")},
                   {std::string(1, '\0'), "ok"}},
        ReaderCase{"translation_terminator_holds_later_lines_until_the_next_read",
                   T,
                   {"event: response.completed\ndata: {}\n" + kDelta + delta("late"), ": ping\n"},
                   {"late"}},
        ReaderCase{"translation_terminator_lines_never_read_when_body_ends",
                   T,
                   {"event: response.completed\ndata: {}\n" + kDelta + delta("late")},
                   {}},
        ReaderCase{"rewrite_basic_keeps_piece_spaces",
                   R,
                   {content(" Hi") + content(" there") + "data: [DONE]\n"},
                   {" Hi", " there"}},
        ReaderCase{"rewrite_ignores_event_lines", R, {"event: message\n" + content("a")}, {"a"}},
        ReaderCase{"rewrite_first_choice_only",
                   R,
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"one\"}},{\"delta\":{\"content\":\"two\"}}]}\n"},
                   {"one"}},
        ReaderCase{"rewrite_line_with_malformed_second_choice_skipped",
                   R,
                   {"data: {\"choices\":[{\"delta\":{\"content\":\"one\"}},{\"index\":1}]}\n" + content("b")},
                   {"b"}},
        ReaderCase{"rewrite_nothing_to_append",
                   R,
                   {"data: {\"choices\":[]}\ndata: {\"choices\":[{\"delta\":{\"content\":null}}]}\n"
                    "data: {\"choices\":[{\"delta\":{}}]}\ndata: {}\ndata: {\"choices\":{}}\n"
                    "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n"},
                   {}},
        ReaderCase{
            "rewrite_done_holds_later_lines_until_the_next_read", R, {"data: [DONE]\n" + content("x"), "\n"}, {"x"}},
        ReaderCase{"rewrite_done_with_spaces_and_cr", R, {"data:   [DONE]  \r\n" + content("x")}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerReader, ManyLinesInOneReadAndOneByteReadsAgree) {
  std::string body = kDelta;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    expected.push_back("p" + std::to_string(i) + " \xE2\x82\xAC");
    body += delta(expected.back());
  }
  for (bool byte_by_byte : {false, true}) {
    std::vector<std::string> pieces;
    AnswerReader reader(T, [&](const std::string& piece) { pieces.push_back(piece); });
    if (byte_by_byte) {
      for (char c : body) reader.feed(std::string_view(&c, 1));
    } else {
      reader.feed(body);
    }
    EXPECT_EQ(pieces, expected);
  }
}

TEST(TextHelpers, LossyDecodingAndUnicodeTrimming) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : {Case{"plain", "plain"}, Case{"\xC3", "\xEF\xBF\xBD"},
                        Case{"\xE2\x82", "\xEF\xBF\xBD"},  // truncated: one replacement
                        Case{"\xE2\x82"
                             "A",
                             "\xEF\xBF\xBD"
                             "A"},
                        Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
                        Case{"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
                        Case{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}}) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
  }
  EXPECT_EQ(trim_whitespace(" \t\r\n\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\n"), "x y");
  EXPECT_EQ(trim_whitespace("\xC2\xA0"), "");
  EXPECT_EQ(trim_whitespace("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace velto::translator
