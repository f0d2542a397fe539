#pragma once
// The user's named instructions as the rest of the program uses them: the one
// a name picks, the next one Tab moves to on the panel, and the checks a list
// from a page passes before it is stored.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace velto::settings {

inline constexpr std::size_t kMaxInstructions = 20;
inline constexpr std::size_t kMaxInstructionNameBytes = 60;
// As much as the service accepts in a request.
inline constexpr std::size_t kMaxInstructionTextBytes = 1000;

// The instruction of that name; none for an empty name or one not in the list.
std::optional<Instruction> find_instruction(const std::vector<Instruction>& instructions, std::string_view name);

// The instruction after `current` in the order of the list, where none (no
// instruction) comes after the last and before the first. A current one no
// longer in the list (renamed or deleted meanwhile) counts as none.
std::optional<Instruction> next_instruction(const std::vector<Instruction>& instructions,
                                            const std::optional<Instruction>& current);

// Reads a page's list, [{name, text}, ...]: names trimmed, not empty, unique
// and at most kMaxInstructionNameBytes; texts trimmed, not empty and at most
// kMaxInstructionTextBytes, without control characters other than line
// breaks and tabs; at most kMaxInstructions. The error names what is wrong.
std::expected<std::vector<Instruction>, std::string> instructions_from_json(const nlohmann::json& list);
nlohmann::json instructions_to_json(const std::vector<Instruction>& instructions);

}  // namespace velto::settings
