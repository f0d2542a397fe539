#pragma once
// Text helpers for the service answers: lossy UTF-8 decoding and Unicode
// white-space trimming.
#include <string>
#include <string_view>

namespace velto::translator {

// The bytes as UTF-8, each invalid sequence (a maximal ill-formed subpart)
// replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Removes Unicode White_Space characters (ASCII blanks, NEL, NBSP, the
// U+2000 block spaces, line and paragraph separators, ideographic space...)
// from both ends of valid UTF-8.
std::string_view trim_whitespace(std::string_view text);

}  // namespace velto::translator
