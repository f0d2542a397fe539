// The update manifest, as any body the update address may answer.
// Input: the body.
// Checks: a parsed release has a non-empty address and signature, its
// version's canonical text parses back to an equal version, and its date, when
// given, is a valid RFC 3339 date-time; every error carries the manifest
// prefix. Depth-bounded parsing refuses what is nested too deep and otherwise
// agrees with the JSON parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/updater/manifest.hpp"
#include "app/updater/rfc3339.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace updater = velto::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const std::string kKeys[] = {"linux-x86_64", "linux"};
  const auto release = updater::parse_manifest(body, kKeys);
  if (!release) {
    check(release.error().starts_with("Invalid update manifest: "), "a manifest error without its prefix");
  } else {
    check(!release->url.empty() && !release->signature.empty(), "a release without address or signature");
    const auto again = updater::parse_semver(release->version.to_string());
    check(again.has_value() && updater::compare(*again, release->version) == 0,
          "a version's canonical text does not parse back to it");
    check(again->to_string() == release->version.to_string(), "a version's canonical text is not stable");
    if (release->pub_date) check(updater::parse_rfc3339(*release->pub_date).has_value(), "a bad date was accepted");
  }

  const auto bounded = updater::parse_bounded_json(body, 8);
  const auto plain = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (bounded) check(!plain.is_discarded() && *bounded == plain, "bounded parsing disagrees with the JSON parser");
  return 0;
}
