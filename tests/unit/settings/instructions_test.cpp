/*
 * Covers the list of instructions: stepping through it, finding one by name, and checking a list
 * that a page sends. next_instruction and find_instruction work on a list passed in and keep no
 * state, so their cases are plain tables. instructions_from_json returns either the trimmed list
 * or the message for its first complaint, and instructions_to_json turns an accepted list back
 * into JSON.
 */
#include "settings/instructions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::settings {
namespace {

using Json = nlohmann::json;

const std::vector<Instruction> kList = {{"A", "a."}, {"B", "b."}, {"C", "c."}};

// The cycle over this list is none, A, B, C and none again. The current instruction is looked up
// by name alone: B with an old text still leads to C, while a name no longer in the list starts
// over at A.
TEST(Instructions, TabGoesThroughTheListAndNoneInTurn) {
  struct Case {
    const char* name;
    std::vector<Instruction> list;
    std::optional<Instruction> current;
    std::optional<Instruction> next;
  };
  const Case cases[] = {
      {"none to the first", kList, std::nullopt, kList[0]},
      {"to the following one", kList, kList[0], kList[1]},
      {"after the last, none", kList, kList[2], std::nullopt},
      {"one renamed meanwhile counts as none", kList, Instruction{"Gone", "x"}, kList[0]},
      {"matched by name, the text edited meanwhile", kList, Instruction{"B", "old text"}, kList[2]},
      {"an empty list has only none", {}, Instruction{"A", "a."}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_instruction(c.list, c.current), c.next) << c.name;
  }
  EXPECT_EQ(find_instruction(kList, "B"), kList[1]);
  EXPECT_EQ(find_instruction(kList, ""), std::nullopt);
  // Names are matched with regard to case, unlike application ids.
  EXPECT_EQ(find_instruction(kList, "b"), std::nullopt);
}

TEST(Instructions, APagesListIsCheckedBeforeItIsStored) {
  struct Case {
    const char* name;
    Json list;
    std::string error;  // empty: accepted
  };
  // One byte over the limit, made of plain letters so that only the length can be at fault.
  const std::string long_text(kMaxInstructionTextBytes + 1, 'x');
  Json too_many = Json::array();
  // The loop includes the limit, so it makes 21 items for a limit of 20. The names are the numbers
  // 0 to 20, so no two are alike.
  for (std::size_t i = 0; i <= kMaxInstructions; ++i) too_many.push_back({{"name", std::to_string(i)}, {"text", "t"}});
  const Case cases[] = {
      {"empty list", Json::array(), ""},
      {"not a list", Json::object(), "Instructions must be a list"},
      {"item without text", Json::array({{{"name", "A"}}}), "Each instruction needs a name and a text"},
      {"name a number", Json::array({{{"name", 1}, {"text", "t"}}}), "Each instruction needs a name and a text"},
      {"blank name", Json::array({{{"name", "  "}, {"text", "t"}}}), "An instruction has no name"},
      {"blank text", Json::array({{{"name", "A"}, {"text", "\n"}}}), "Instruction \"A\" has no text"},
      {"same name twice once trimmed", Json::array({{{"name", "A"}, {"text", "t"}}, {{"name", " A "}, {"text", "u"}}}),
       "Two instructions are named \"A\""},
      {"text too long", Json::array({{{"name", "A"}, {"text", long_text}}}),
       "Instruction \"A\" is too long or holds control characters"},
      {"escape in the text", Json::array({{{"name", "A"}, {"text", "x\x1b[2J"}}}),
       "Instruction \"A\" is too long or holds control characters"},
      {"line break in the name", Json::array({{{"name", "A\nB"}, {"text", "t"}}}),
       "An instruction name is longer than 60 bytes or holds control characters"},
      {"too many", too_many, "At most 20 instructions"},
  };
  for (const Case& c : cases) {
    const auto read = instructions_from_json(c.list);
    // Success is turned into an empty string, which lets one comparison cover accepted and refused
    // lists.
    EXPECT_EQ(read ? std::string() : read.error(), c.error) << c.name;
  }
  // Space around the name and the text is cut off, but the line break and the tab inside the text
  // stay. The escape character in the cases above is refused, so not every control character is
  // allowed in a text.
  const auto read = instructions_from_json(Json::array({{{"name", " Pirate "}, {"text", "Talk\n\tlike one. "}}}));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (std::vector<Instruction>{{"Pirate", "Talk\n\tlike one."}}));
  EXPECT_EQ(instructions_to_json(*read), Json::parse(R"([{"name":"Pirate","text":"Talk\n\tlike one."}])"));
}

}  // namespace
}  // namespace velto::settings
