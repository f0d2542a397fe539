/*
 * Keeps the service key in a JSON file and in a cached copy. Reads go through cached_or_loaded,
 * which opens the file only while the cache is empty; changes touch the file first and the cache
 * second, so a failed change leaves the cached key as it was. SECRETS_LOCK guards the cache alone
 * and is not held during file work.
 */
#include "settings/secrets.hpp"

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "posix/files.hpp"
#include "settings/settings.hpp"

namespace velto::settings {
namespace {

using Json = nlohmann::json;

}  // namespace

std::string get_secrets_path() { return get_data_directory() + "/secrets.json"; }

std::string serialize_secrets(const Secrets& secrets) {
  Json document = Json::object();
  if (secrets.service_key) {
    document["service"] = {{"base_url", secrets.service_key->base_url}, {"api_key", secrets.service_key->api_key}};
  }
  // Invalid UTF-8 is written as the replacement character, so dump does not throw on it and no
  // error needs returning.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Secrets> parse_secrets(std::string_view text) {
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  Secrets secrets;
  const auto service = document.find("service");
  if (service == document.end()) return secrets;
  if (!service->is_object()) return std::nullopt;
  const auto base_url = service->find("base_url");
  const auto api_key = service->find("api_key");
  if (base_url == service->end() || api_key == service->end() || !base_url->is_string() || !api_key->is_string())
    return std::nullopt;
  secrets.service_key = ServiceKey{base_url->get<std::string>(), api_key->get<std::string>()};
  return secrets;
}

Secrets SecretStore::cached_or_loaded() {
  {
    std::shared_lock lock(SECRETS_LOCK);
    if (SECRETS) return *SECRETS;
  }
  // An unreadable or malformed file holds no key: the user is asked again.
  const auto text = posix::read_file(get_secrets_path());
  const Secrets loaded = text ? parse_secrets(*text).value_or(Secrets{}) : Secrets{};
  std::unique_lock lock(SECRETS_LOCK);
  // Another thread may have loaded or set a key while this one read the file without the lock;
  // that value is kept. An empty result is cached too, so a missing file is not reopened at each
  // call.
  if (!SECRETS) SECRETS = loaded;
  return *SECRETS;
}

std::optional<std::string> SecretStore::service_api_key_for(std::string_view base_url) {
  const Secrets secrets = cached_or_loaded();
  // Compares byte for byte: a trailing slash makes a different address.
  if (!secrets.service_key || secrets.service_key->base_url != base_url) return std::nullopt;
  return secrets.service_key->api_key;
}

std::expected<void, std::string> SecretStore::set_service_key(ServiceKey key) {
  Secrets changed = cached_or_loaded();
  changed.service_key = std::move(key);
  if (auto written =
          posix::write_file_atomically(get_secrets_path(), serialize_secrets(changed), posix::FileAccess::OwnerOnly);
      !written) {
    return std::unexpected(concat("Failed to write the secrets file: ", written.error()));
  }
  std::unique_lock lock(SECRETS_LOCK);
  SECRETS = std::move(changed);
  return {};
}

std::expected<void, std::string> SecretStore::clear_service_key() {
  std::error_code error;
  // A file that is already absent sets no error, so clearing twice succeeds.
  std::filesystem::remove(get_secrets_path(), error);
  if (error) return std::unexpected(concat("Failed to remove the secrets file: ", error.message()));
  std::unique_lock lock(SECRETS_LOCK);
  // An empty Secrets, unlike a reset, answers the next read without opening the file.
  SECRETS = Secrets{};
  return {};
}

void SecretStore::reset_cache() {
  std::unique_lock lock(SECRETS_LOCK);
  SECRETS.reset();
}

}  // namespace velto::settings
