#pragma once
// UTF-8 helpers shared by every layer: one validator (strict: no overlong
// forms, surrogates or values past U+10FFFF), lossy decoding and Unicode
// white-space trimming, and a case fold for searching.
#include <string>
#include <string_view>

namespace velto {

// Length of the well-formed sequence starting at bytes[i], or 0 when it is
// ill-formed or cut short.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each invalid sequence (a maximal ill-formed subpart)
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters (ASCII blanks, NEL, NBSP, the
// U+2000 block spaces, line and paragraph separators, ideographic space...)
// from both ends of valid UTF-8.
std::string_view trim_whitespace(std::string_view text);

// The text with the capital letters of the scripts people type most (ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic, Armenian) made small, one
// letter for one, so that two texts differing only in case compare equal;
// every other byte is kept as it is. Not a locale's rules: enough to find
// "ÉTÉ" in "été" or "Привет" in "ПРИВЕТ".
std::string fold_case(std::string_view text);

}  // namespace velto
