// The settings file as any text a disk (or another program) may leave.
// Input: the file's text.
// Checks: a readable file's record is written back in the fixed format and
// reads back equal; the written text is valid UTF-8 JSON. The same round trip
// for a record made of the input's own strings, as setters receive them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/settings.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace settings = velto::settings;

namespace {

void check_round_trip(const settings::Settings& record) {
  const auto text = settings::serialize_settings(record);
  if (!text) {
    check(text.error().starts_with("Failed to serialize settings: "), "a serialization error without its prefix");
    return;
  }
  check(velto::fuzz::is_valid_utf8(*text), "the written file is not valid UTF-8");
  const auto again = settings::parse_settings(*text);
  check(again.has_value(), "the written file does not read back");
  check(*again == record, "the written file reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = settings::parse_settings(text)) check_round_trip(*parsed);

  // Any values a setter may be given: the input cut into texts (four
  // members, the chosen instruction, one instruction's name and text, one
  // application rule's texts, a built-in rule turned off, the chosen
  // service), two flags.
  settings::Settings record;
  record.instructions = {{}};
  record.app_rules = {{"", false, "", "", std::string()}};
  record.builtin_rules_off = {{}};
  std::string* fields[] = {&record.target_language,
                           &record.output_mode,
                           &record.action_mode,
                           &record.rewrite_style,
                           &record.default_instruction,
                           &record.instructions[0].name,
                           &record.instructions[0].text,
                           &record.app_rules[0].app_id,
                           &record.app_rules[0].action_mode,
                           &record.app_rules[0].target_language,
                           &*record.app_rules[0].instruction,
                           &record.builtin_rules_off[0],
                           &record.service_base_url};
  std::size_t at = 0;
  for (std::string* field : fields) {
    const std::size_t end = std::min(text.size(), text.find('\x1f', at));
    *field = std::string(text.substr(std::min(at, text.size()), end - std::min(at, text.size())));
    at = end + 1;
  }
  record.onboarding_complete = size % 2 == 1;
  record.read_keyboard_devices = size % 4 >= 2;
  record.app_rules[0].ignore = size % 8 >= 4;
  if (size % 16 >= 8) record.app_rules[0].instruction.reset();  // the default instruction
  check_round_trip(record);
  return 0;
}
