// Line arithmetic on the fake applications' texts, shared by the fake
// desktop's keystroke simulation and its accessibility answers.
#pragma once

#include <cstddef>
#include <string>

namespace velto::fake_text {

inline std::size_t line_start(const std::string& text, std::size_t pos) {
  if (pos == 0) return 0;
  const auto newline = text.rfind('\n', pos - 1);
  return newline == std::string::npos ? 0 : newline + 1;
}

inline std::size_t line_end(const std::string& text, std::size_t pos) {
  const auto newline = text.find('\n', pos);
  return newline == std::string::npos ? text.size() : newline;
}

}  // namespace velto::fake_text
