#pragma once
// The update manifest ("latest.json"), in either of its two forms:
//   {"version", "notes"?, "pub_date"?, "platforms": {KEY: {"url", "signature"}, ...}}
//   {"version", "notes"?, "pub_date"?, "url", "signature"}
// The platform table is searched with the keys in the order given; the first
// key present wins. "pub_date", when present, must be an RFC 3339 date-time.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/updater/semver.hpp"

namespace velto::updater {

// Nesting beyond this is refused before a document is built from the text.
inline constexpr std::size_t kMaxManifestDepth = 32;

struct ManifestRelease {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::string platform_key;  // the key that matched; empty for the single-platform form
};

std::expected<ManifestRelease, std::string> parse_manifest(std::string_view body,
                                                           std::span<const std::string> platform_keys);

// Parses JSON text, refusing documents nested deeper than max_depth.
std::expected<nlohmann::json, std::string> parse_bounded_json(std::string_view text,
                                                              std::size_t max_depth = kMaxManifestDepth);

}  // namespace velto::updater
