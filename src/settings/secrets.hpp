#pragma once
// The user's secrets, apart from the settings: a JSON file in the same
// directory that only its owner may read (0600 from its creation on, like
// the service's own secrets file), and the store's cached copy behind a
// lock. Today it holds one secret, the API key of the service the user chose,
// together with the address it was given for: a key is only ever handed out
// for that address, so a key typed for one service never travels to another.
// Nothing here logs a key.
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace velto::settings {

// <data directory>/secrets.json
std::string get_secrets_path();

struct ServiceKey {
  std::string base_url;
  std::string api_key;

  bool operator==(const ServiceKey&) const = default;
};

struct Secrets {
  std::optional<ServiceKey> service_key;

  bool operator==(const Secrets&) const = default;
};

// {"service": {"base_url": ..., "api_key": ...}}, two-space indent.
std::string serialize_secrets(const Secrets& secrets);
// nullopt for an unreadable text (malformed, not an object, a member of the
// wrong type); an object without "service" holds no key.
std::optional<Secrets> parse_secrets(std::string_view text);

class SecretStore {
 public:
  // The key stored for exactly this address; nullopt when none is, or the
  // stored one belongs to another address.
  std::optional<std::string> service_api_key_for(std::string_view base_url);
  // Writes the file (owner only, atomically), then the cache. Error:
  // "Failed to write the secrets file: {error}"; the cache keeps the old key.
  std::expected<void, std::string> set_service_key(ServiceKey key);
  // Removes the key (and the file, which holds nothing else). Error:
  // "Failed to remove the secrets file: {error}".
  std::expected<void, std::string> clear_service_key();

  // Empties the cache so the next read loads the file again (tests).
  void reset_cache();

 private:
  Secrets cached_or_loaded();

  std::shared_mutex SECRETS_LOCK;
  std::optional<Secrets> SECRETS;
};

}  // namespace velto::settings
