#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their
// precedence, as releases are compared with the running version. A leading
// "v" is accepted and dropped, since release tags are often written "v1.2.3".
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;                    // ignored for precedence

  // The canonical text, without a leading "v".
  std::string to_string() const;
};

std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: build metadata is ignored; a pre-release sorts before its release.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace velto::updater
