/*
 * Looks up instructions by name, and checks and converts the JSON list that a page sends.
 * instructions_from_json trims each entry before testing it, then uses find_instruction on the
 * entries accepted so far to catch a repeated name. The first bad entry ends the read with an
 * error, so a caller gets the whole list or nothing. The functions keep no state.
 */
#include "settings/instructions.hpp"

#include <algorithm>

#include "base/concat.hpp"

namespace velto::settings {
namespace {

// Cuts only the four ASCII characters listed and keeps those inside the text: "  Formal \n" has
// first 2 and last 7, so 6 bytes are kept.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // A blank text has no character to keep, and substr would throw on npos.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool has_control_characters(std::string_view text, bool lines_allowed) {
  return std::ranges::any_of(text, [lines_allowed](char c) {
    // Where char is signed, the bytes of a letter such as é are negative and would count as below
    // 0x20 without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (lines_allowed && (c == '\n' || c == '\t')) return false;
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::optional<Instruction> find_instruction(const std::vector<Instruction>& instructions, std::string_view name) {
  if (name.empty()) return std::nullopt;
  const auto it = std::ranges::find(instructions, name, &Instruction::name);
  if (it == instructions.end()) return std::nullopt;
  return *it;
}

std::optional<Instruction> next_instruction(const std::vector<Instruction>& instructions,
                                            const std::optional<Instruction>& current) {
  if (instructions.empty()) return std::nullopt;
  if (!current) return instructions.front();
  // Searches by name alone, so an edited text does not lose the place. With A and B, stepping from
  // none gives A, B, none.
  const auto it = std::ranges::find(instructions, current->name, &Instruction::name);
  if (it == instructions.end()) return instructions.front();
  if (std::next(it) == instructions.end()) return std::nullopt;
  return *std::next(it);
}

std::expected<std::vector<Instruction>, std::string> instructions_from_json(const nlohmann::json& list) {
  if (!list.is_array()) return std::unexpected(std::string("Instructions must be a list"));
  if (list.size() > kMaxInstructions) {
    return std::unexpected(concat("At most ", std::to_string(kMaxInstructions), " instructions"));
  }
  std::vector<Instruction> read;
  for (const nlohmann::json& item : list) {
    const auto name = item.is_object() ? item.find("name") : item.end();
    const auto text = item.is_object() ? item.find("text") : item.end();
    if (!item.is_object() || name == item.end() || text == item.end() || !name->is_string() || !text->is_string()) {
      return std::unexpected(std::string("Each instruction needs a name and a text"));
    }
    // Trimming comes first so that the limits and the duplicate test see what will be stored.
    Instruction instruction{trimmed(name->get<std::string>()), trimmed(text->get<std::string>())};
    if (instruction.name.empty()) return std::unexpected(std::string("An instruction has no name"));
    if (instruction.name.size() > kMaxInstructionNameBytes || has_control_characters(instruction.name, false)) {
      return std::unexpected(concat("An instruction name is longer than ", std::to_string(kMaxInstructionNameBytes),
                                    " bytes or holds control characters"));
    }
    if (instruction.text.empty()) return std::unexpected(concat("Instruction \"", instruction.name, "\" has no text"));
    if (instruction.text.size() > kMaxInstructionTextBytes || has_control_characters(instruction.text, true)) {
      return std::unexpected(concat("Instruction \"", instruction.name, "\" is too long or holds control characters"));
    }
    // The accepted names are already trimmed, so "Short" and " Short " collide.
    if (find_instruction(read, instruction.name)) {
      return std::unexpected(concat("Two instructions are named \"", instruction.name, "\""));
    }
    read.push_back(std::move(instruction));
  }
  return read;
}

nlohmann::json instructions_to_json(const std::vector<Instruction>& instructions) {
  // Starts as an array so that an empty list gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const Instruction& instruction : instructions) {
    list.push_back({{"name", instruction.name}, {"text", instruction.text}});
  }
  return list;
}

}  // namespace velto::settings
