/*
 * Parses version text into numbers and identifiers, prints it back, and orders two versions.
 * parse_semver peels the text from the right, first build metadata, then pre-release, then the
 * three numbers, and refuses empty or malformed parts. compare relies on what parsing has
 * established, above all that numeric identifiers have no leading zeros.
 */
#include "app/updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace velto::updater {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Since the part is known to be all digits, from_chars can fail only when the value exceeds 64
// bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part.front() == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return value;
}

// Keeps empty parts, so "1..2" gives three and an empty text gives one; callers refuse them. The
// parts are views into s, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

}  // namespace

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // The identifiers "rc" and "1" become "-rc.1".
  for (std::size_t i = 0; i < prerelease.size(); ++i) text += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) text += "+" + build;
  return text;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  // Clipped to 64 characters so that a huge input cannot swell the error message.
  const std::string quoted = "\"" + std::string(text.substr(0, 64)) + "\"";
  auto fail = [&](const std::string& why) { return std::unexpected("Invalid version " + quoted + ": " + why); };
  std::string_view rest = text;
  if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);

  SemVer version;
  // The "+" is cut off first because build metadata may contain "-": in "1.2.3+a-b" there is no
  // pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    const auto build = rest.substr(plus + 1);
    for (const auto id : split(build, '.'))
      if (!is_identifier(id)) return fail("bad build metadata");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to identifiers, as in "1.0.0-x-y".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (const auto id : split(rest.substr(dash + 1), '.')) {
      if (!is_identifier(id)) return fail("bad pre-release identifier");
      if (is_digits(id) && id.size() > 1 && id.front() == '0')
        return fail("numeric pre-release identifier has a leading zero");
      version.prerelease.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return fail("expected MAJOR.MINOR.PATCH");
  const char* names[] = {"major version", "minor version", "patch version"};
  std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto value = parse_number(core[i], names[i]);
    if (!value) return fail(value.error());
    *fields[i] = *value;
  }
  return version;
}

// A result of equal does not mean equal text, as versions may still differ in build metadata.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A version without pre-release identifiers ranks above one with them.
  if (a.prerelease.empty() || b.prerelease.empty())
    return b.prerelease.size() == 0 ? (a.prerelease.empty() ? std::strong_ordering::equal : std::strong_ordering::less)
                                    : std::strong_ordering::greater;
  const auto n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    const bool x_num = is_digits(x), y_num = is_digits(y);
    // So "rc.2" sorts before "rc.10", by length, where plain text order would put it after.
    if (x_num && y_num) {
      // Equal-length digit strings without leading zeros compare like numbers.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (x_num != y_num) {
      // A numeric identifier ranks below one with letters or hyphens: "1.0.0-1" comes before
      // "1.0.0-alpha".
      return x_num ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return a.prerelease.size() <=> b.prerelease.size();
}

}  // namespace velto::updater
