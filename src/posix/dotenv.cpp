#include "posix/dotenv.hpp"

#include <cstdlib>
#include <string_view>

#include "posix/files.hpp"

namespace velto::posix {
namespace {

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

constexpr std::string_view kOwnPrefix = "VELTO_";

bool valid_key(std::string_view key) {
  if (!key.starts_with(kOwnPrefix) || key.size() == kOwnPrefix.size()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

int load_dotenv(const std::string& path) {
  const auto text = read_file(path);
  if (!text) return 0;
  int loaded = 0;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    std::string_view line = trim(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.starts_with("export ")) line = trim(line.substr(7));
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    std::string_view value = trim(line.substr(equals + 1));
    if (!valid_key(key)) continue;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    } else if (const auto comment = value.find(" #"); comment != std::string_view::npos) {
      value = trim(value.substr(0, comment));
    }
    const std::string name(key);
    if (std::getenv(name.c_str()) != nullptr) continue;  // the environment wins
    if (::setenv(name.c_str(), std::string(value).c_str(), /*overwrite=*/1) == 0) ++loaded;
  }
  return loaded;
}

}  // namespace velto::posix
