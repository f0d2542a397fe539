#pragma once
// Strict RFC 3339 date-time parsing ("2026-12-16T10:30:00Z",
// "2026-12-16 10:30:00.5+01:00"), as release manifests date their releases.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velto::updater {

// Seconds since the Unix epoch (fractions dropped), or what is wrong with the text.
std::expected<std::int64_t, std::string> parse_rfc3339(std::string_view text);

}  // namespace velto::updater
