// The history file as any text a disk (or another program) may leave, and
// the search over its entries.
// Input: the file's text.
// Checks: a readable file's entries are written back and read back equal; the
// written text is valid UTF-8. An entry made of the input's own texts is
// found by its own original and answer as queries, in either case.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "settings/history.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace settings = velto::settings;

namespace {

void check_round_trip(const std::vector<settings::HistoryEntry>& entries) {
  const auto text = settings::serialize_history(entries);
  if (!text) {
    check(text.error().starts_with("Failed to serialize the history: "), "a serialization error without its prefix");
    return;
  }
  check(velto::fuzz::is_valid_utf8(*text), "the written file is not valid UTF-8");
  const auto again = settings::parse_history(*text);
  check(again.has_value(), "the written file does not read back");
  check(*again == entries, "the written file reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = settings::parse_history(text)) check_round_trip(*parsed);

  // An entry of the input's texts cut at \x1f: application, original, answer, mode.
  settings::HistoryEntry entry{1, size, "", "", "", ""};
  std::string* fields[] = {&entry.app, &entry.original, &entry.answer, &entry.mode};
  std::size_t at = 0;
  for (std::string* field : fields) {
    const std::size_t end = std::min(text.size(), text.find('\x1f', at));
    *field = std::string(text.substr(std::min(at, text.size()), end - std::min(at, text.size())));
    at = end + 1;
  }
  check_round_trip({entry});
  for (const std::string* own : {&entry.original, &entry.answer}) {
    if (!velto::is_valid_utf8(*own)) continue;
    check(settings::history_entry_matches(entry, *own), "an entry is not found by its own text");
    check(settings::history_entry_matches(entry, velto::fold_case(*own)), "an entry is not found by its text folded");
  }
  return 0;
}
