#include "inline_mode/accessible_line.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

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
    // Firefox: its text areas answer accessibility's delete and insert as
    // done and keep their text, so an answer written there would be lost
    // (and one that lands late cannot be told from one that never does).
    "firefox",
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
  return std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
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

bool focused_element_hides_its_text(AccessibleText& text) {
  auto element = text.focused_element();
  if (!element) return false;
  auto hides = text.hides_its_text(*element);
  return hides && *hides;
}

std::expected<AccessibleLine, std::string> read_accessible_line(AccessibleText& text, Windows& windows) {
  using Error = std::unexpected<std::string>;
  auto element = text.focused_element();
  if (!element) return Error("no focused element: " + describe(element.error()));
  // A password field first: that is what the caller must hear about it,
  // whichever application it is in.
  if (auto hides = text.hides_its_text(*element); !hides || *hides) {
    if (hides) return Error(std::string("the focused element hides its text"));
    return Error("whether it hides its text is unknown: " + describe(hides.error()));
  }
  if (const auto front = windows.frontmost_app(); front && misreports_accessible_text(front->name)) {
    return Error(front->name + " is known to misreport its text");
  }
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

bool unanswered(const std::string& read_error) {
  return read_error.ends_with(describe(AxError{AxError::kNoAnswerInTime}));
}

namespace {

// How long a write the element answered done may take to show.
constexpr int kLandingChecks = 5;
constexpr std::chrono::milliseconds kLandingPause{50};

// `whole` with the characters [location, location + length) replaced by `text`.
std::string replaced(const std::string& whole, const TextRange& range, const std::string& text) {
  const std::size_t from = byte_offset(whole, range.location);
  const std::size_t to = byte_offset(whole, range.location + range.length);
  return whole.substr(0, from) + text + whole.substr(to);
}

// The smallest range of `now`, in characters, whose replacement by the
// returned text gives `before` again.
std::pair<TextRange, std::string> difference(const std::string& now, const std::string& before) {
  std::size_t prefix = 0;
  while (prefix < now.size() && prefix < before.size() && now[prefix] == before[prefix]) ++prefix;
  while (prefix > 0 && (static_cast<unsigned char>(now[prefix]) & 0xC0) == 0x80) --prefix;
  std::size_t suffix = 0;
  while (suffix < now.size() - prefix && suffix < before.size() - prefix &&
         now[now.size() - 1 - suffix] == before[before.size() - 1 - suffix]) {
    ++suffix;
  }
  // The kept tail starts on a character.
  while (suffix > 0 && (static_cast<unsigned char>(now[now.size() - suffix]) & 0xC0) == 0x80) --suffix;
  const std::int64_t start = count_characters(std::string_view(now).substr(0, prefix));
  const std::int64_t length = count_characters(std::string_view(now).substr(prefix, now.size() - prefix - suffix));
  return {TextRange{start, length}, before.substr(prefix, before.size() - prefix - suffix)};
}

}  // namespace

std::expected<void, AccessibleWriteFailure> write_accessible_line(AccessibleText& accessible, Clock& clock,
                                                                  const AccessibleLine& line, const std::string& text,
                                                                  bool append) {
  using Failure = std::unexpected<AccessibleWriteFailure>;
  auto before = accessible.text_value(line.element);
  if (!before) return Failure({"the text cannot be read again: " + describe(before.error()), true, false});
  if (auto checked = check_unchanged(accessible, line); !checked) {
    // Judged on the whole text: a line made shorter than its range cannot
    // be read as a range at all, and is changed all the same.
    const std::int64_t end = line.range.location + line.range.length;
    const bool holds_line =
        end <= count_characters(*before) &&
        before->substr(byte_offset(*before, line.range.location),
                       byte_offset(*before, end) - byte_offset(*before, line.range.location)) == line.text;
    return Failure({checked.error(), true, !holds_line});
  }
  const TextRange target = append ? TextRange{line.range.location + line.range.length, 0} : line.range;
  const std::string inserted = append ? "\n\n" + text : text;
  const std::string expected = replaced(*before, target, inserted);
  const TextRange answer_range{target.location, count_characters(inserted)};
  const auto landed = [&](const std::string& now) {
    if (now == expected) return true;
    auto range = accessible.text_in_range(line.element, answer_range);
    return range && *range == inserted;
  };

  auto written = accessible.replace_text(line.element, target, inserted);
  if (written) {
    for (int check = 0; check < kLandingChecks; ++check) {
      auto now = accessible.text_value(line.element);
      // Changed otherwise: the element took the answer its own way (an entry
      // that drops line breaks, a length limit).
      if (!now || *now != *before) return {};
      clock.sleep_for(kLandingPause);
    }
    return {};  // answered done and not shown yet: trusted, never pasted on top
  }

  // The write failed or timed out; it may have changed the text all the same.
  const std::string why = "the text cannot be changed: " + describe(written.error());
  auto now = accessible.text_value(line.element);
  if (!now) {
    return Failure({why + "; whether the answer landed cannot be told (" + describe(now.error()) + ")", false, false});
  }
  if (*now == *before) return Failure({why, true, false});
  if (landed(*now)) return {};
  // Part of it happened (the line deleted, the insert refused): put the
  // element's text back as it was.
  const auto [range, original] = difference(*now, *before);
  (void)accessible.replace_text(line.element, range, original);  // judged by what it shows (it may time out too)
  auto after = accessible.text_value(line.element);
  if (after && *after == *before) {
    return Failure({why + "; it changed the text part-way, which was put back as it was", false, false});
  }
  return Failure({why + "; it changed the text part-way, which could not be put back", false, false});
}

}  // namespace velto
