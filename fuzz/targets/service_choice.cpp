// The chosen service as outside input gives it: the address and key a user
// types, the administrator's file, the secrets file.
// Input: four texts separated by \x1f: an address, a key, a system file's
// text, a secrets file's text.
// Checks: an accepted address starts with https://, or with http:// to this
// machine, holds no blank, query, fragment or backslash, no user name before
// its host, and is accepted again unchanged; an accepted key is one word of printable ASCII;
// the files never break the readers, and readable secrets are written back
// and read back equal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/secrets.hpp"
#include "support/checks.hpp"
#include "translator/service_address.hpp"
#include "translator/service_selection.hpp"

using velto::fuzz::check;
namespace translator = velto::translator;
namespace settings = velto::settings;

namespace {

std::vector<std::string_view> parts_of(std::string_view text, std::size_t count) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (parts.size() + 1 < count) {
    const std::size_t end = text.find('\x1f', at);
    if (end == std::string_view::npos) break;
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  parts.push_back(at <= text.size() ? text.substr(at) : std::string_view());
  while (parts.size() < count) parts.emplace_back();
  return parts;
}

void check_address(std::string_view typed) {
  const auto kept = translator::check_service_address(typed);
  if (!kept) {
    check(!kept.error().empty() && kept.error().find('\n') == std::string::npos, "a refusal that says nothing");
    return;
  }
  const std::string& address = *kept;
  const bool https = address.starts_with("https://");
  check(https || address.starts_with("http://"), "an accepted address of another scheme");
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte > 0x20 && byte < 0x7F, "an accepted address with a blank, control or non-ASCII byte");
    check(c != '?' && c != '#' && c != '\\', "an accepted address with a query, fragment or backslash");
  }
  // The authority ends at the first slash; an "@" after it is part of the path.
  const std::string_view rest = std::string_view(address).substr(https ? 8 : 7);
  const std::string_view authority = rest.substr(0, rest.find('/'));
  check(authority.find('@') == std::string_view::npos, "an accepted address with a user name");
  if (!https) {
    std::string_view host = authority;
    if (host.starts_with("["))
      host = host.substr(0, host.find(']') + 1);
    else
      host = host.substr(0, host.find(':'));
    check(translator::is_loopback_host(host), "http:// accepted off this machine");
  }
  const auto again = translator::check_service_address(address);
  check(again.has_value() && *again == address, "a kept address that is not kept again unchanged");
}

void check_key(std::string_view typed) {
  const auto key = translator::check_service_key(typed);
  if (!key) return;
  check(!key->empty() && key->size() <= 8192, "an accepted key of the wrong length");
  for (char c : *key) {
    const auto byte = static_cast<unsigned char>(c);
    check(byte > 0x20 && byte < 0x7F, "an accepted key that is not one word of printable ASCII");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parts = parts_of(text, 4);
  check_address(parts[0]);
  check_key(parts[1]);

  const translator::ServiceOffer offer = translator::parse_service_file(parts[2]);
  check(offer.unreadable.empty() || (offer.base_url.empty() && offer.api_key.empty()),
        "an unreadable file that offers something");
  // Whatever the sources hold, the choice is a sound one or the built-in.
  const translator::ServiceEndpoint built_in{"http://127.0.0.1:54330", "built-in-key"};
  const translator::ServiceOffer user{std::string(parts[0]), std::string(parts[1]), ""};
  const auto chosen = translator::choose_service({}, user, offer, built_in, "/etc/velto/velto.json");
  if (chosen.source != translator::ServiceSource::BuiltIn) {
    check(translator::check_service_address(chosen.endpoint.base_url).has_value(), "an unsound address chosen");
    check(translator::check_service_key(chosen.endpoint.api_key).has_value(), "an unsound key chosen");
  } else {
    check(chosen.endpoint == built_in, "the built-in changed");
  }

  if (const auto secrets = settings::parse_secrets(parts[3])) {
    const auto again = settings::parse_secrets(settings::serialize_secrets(*secrets));
    check(again.has_value() && *again == *secrets, "secrets written back read back different");
  }
  return 0;
}
