#include "inline_mode/accessible_line.hpp"

#include <algorithm>
#include <cctype>

#include "base/utf8.hpp"

namespace velto {
namespace {

// Known to answer wrongly; each entry with the reason.
constexpr std::string_view kMisreporting[] = {
    // Java applications through the ATK wrapper (JetBrains IDEs, Swing
    // programs): their offsets count UTF-16 units, not characters, which
    // misplaces the line after any character beyond the BMP (an emoji).
    "jetbrains",
    "sun-awt-x11",
};

bool contains_ignoring_case(std::string_view text, std::string_view part) {
  const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string describe(const AxError& error) {
  return error.other_kind ? std::string("an answer of another kind") : "AXError: " + std::to_string(error.code);
}

// Characters of valid UTF-8: the bytes that start a sequence.
std::int64_t count_characters(std::string_view text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
}

// Byte offset of the character at `index` (index <= the character count).
std::size_t byte_offset(std::string_view text, std::int64_t index) {
  std::size_t at = 0;
  for (std::int64_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == index) return at;
  }
  return text.size();
}

// The element still holds the line where it was read.
std::expected<void, std::string> check_unchanged(AccessibleText& accessible, const AccessibleLine& line) {
  auto now = accessible.text_in_range(line.element, line.range);
  if (!now) return std::unexpected("the line cannot be read again: " + describe(now.error()));
  if (*now != line.text) return std::unexpected(std::string("the line changed since it was read"));
  return {};
}

}  // namespace

bool misreports_accessible_text(std::string_view app_name) {
  return std::any_of(std::begin(kMisreporting), std::end(kMisreporting),
                     [&](std::string_view entry) { return contains_ignoring_case(app_name, entry); });
}

std::expected<AccessibleLine, std::string> read_accessible_line(AccessibleText& text, Windows& windows) {
  using Error = std::unexpected<std::string>;
  if (const auto front = windows.frontmost_app(); front && misreports_accessible_text(front->name)) {
    return Error(front->name + " is known to misreport its text");
  }
  auto element = text.focused_element();
  if (!element) return Error("no focused element: " + describe(element.error()));
  auto editable = text.text_is_editable(*element);
  if (!editable) return Error("editability unknown: " + describe(editable.error()));
  if (!*editable) return Error(std::string("the focused element is not editable text"));
  auto selection = text.selected_range(*element);
  if (!selection) return Error("no caret offset: " + describe(selection.error()));
  if (selection->length != 0) return Error(std::string("text is selected"));
  auto whole = text.text_value(*element);
  if (!whole) return Error("no text: " + describe(whole.error()));
  if (!is_valid_utf8(*whole)) return Error(std::string("the text is not valid UTF-8"));

  const std::int64_t caret = selection->location;
  if (caret < 0 || caret > count_characters(*whole)) {
    return Error("the caret offset " + std::to_string(caret) + " is outside the text");
  }
  const std::size_t caret_byte = byte_offset(*whole, caret);
  const std::size_t newline = caret_byte == 0 ? std::string::npos : whole->rfind('\n', caret_byte - 1);
  const std::size_t start_byte = newline == std::string::npos ? 0 : newline + 1;
  AccessibleLine line{*element, {}, whole->substr(start_byte, caret_byte - start_byte)};
  if (!line.text.empty() && line.text.back() == '\r') return Error(std::string("the caret is inside a line break"));
  if (trim_whitespace(line.text).empty()) return Error(std::string("the line before the caret is empty"));
  const std::int64_t start = count_characters(std::string_view(*whole).substr(0, start_byte));
  line.range = TextRange{start, caret - start};
  // The element must tell the same text when asked for the range alone: an
  // application counting offsets in other units than characters fails here.
  if (auto checked = check_unchanged(text, line); !checked) {
    return Error("the text around the caret does not match: " + checked.error());
  }
  return line;
}

std::expected<void, std::string> write_accessible_line(AccessibleText& accessible, const AccessibleLine& line,
                                                       const std::string& text, bool append) {
  if (auto checked = check_unchanged(accessible, line); !checked) return checked;
  const TextRange target = append ? TextRange{line.range.location + line.range.length, 0} : line.range;
  auto written = accessible.replace_text(line.element, target, append ? "\n\n" + text : text);
  if (!written) return std::unexpected("the text cannot be changed: " + describe(written.error()));
  return {};
}

}  // namespace velto
