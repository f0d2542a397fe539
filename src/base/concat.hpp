#pragma once
// concat("Failed to bind OAuth server: ", error): joins texts, characters,
// numbers and booleans into one std::string (the compiler we build with has
// no std::format yet).
#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>

namespace velto {

namespace concat_detail {
inline void append(std::string& out, std::string_view text) { out += text; }
inline void append(std::string& out, const char* text) { out += text; }
inline void append(std::string& out, char c) { out += c; }
inline void append(std::string& out, bool flag) { out += flag ? "true" : "false"; }
template <typename T>
requires(std::is_arithmetic_v<T> && !std::same_as<T, bool> && !std::same_as<T, char>) void append(std::string& out,
                                                                                                  T number) {
  out += std::to_string(number);
}
}  // namespace concat_detail

template <typename... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (concat_detail::append(out, parts), ...);
  return out;
}

}  // namespace velto
