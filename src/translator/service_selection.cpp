/*
 * Gathers what each source says about the service and settles on one address and key. File text
 * and stored settings first become offers, which carry either values or the reason they could not
 * be read. Choosing then walks the offers by rank, checks each, and falls back to the built-in
 * endpoint. The class keeps the fixed offers and the last choice behind one mutex and hands out
 * copies. A newly set command-line or system offer changes nothing until the next choose().
 */
#include "translator/service_selection.hpp"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "posix/files.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "translator/service_address.hpp"
#include "velto/build_config.hpp"

namespace velto::translator {
namespace {

using Json = nlohmann::json;

// "The address must ..." inside a sentence: "the address must ...".
std::string inner(std::string reason) {
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

// The offer as an endpoint, or why it cannot be one.
std::expected<ServiceEndpoint, std::string> endpoint_of(const ServiceOffer& offer) {
  if (!offer.unreadable.empty()) return std::unexpected(offer.unreadable);
  // The caller has already skipped offers that hold nothing, so an empty address here means that a
  // key was given alone.
  if (offer.base_url.empty()) return std::unexpected(std::string("it gives an API key but no address"));
  auto address = check_service_address(offer.base_url);
  if (!address) return std::unexpected(inner(address.error()));
  if (offer.api_key.empty()) return std::unexpected(concat("it gives no API key for ", *address));
  auto key = check_service_key(offer.api_key);
  if (!key) return std::unexpected(inner(key.error()));
  return ServiceEndpoint{*address, *key};
}

}  // namespace

std::string_view source_name(ServiceSource source) {
  switch (source) {
    case ServiceSource::ThisRun: return "command-line";
    case ServiceSource::User: return "user";
    case ServiceSource::System: return "system";
    case ServiceSource::BuiltIn: return "built-in";
  }
  return "built-in";
}

// Stops at the first offer that passes, so lower sources are not checked or reported. Example:
// nothing on the command line, a user address without a key and a complete system file give source
// System and one set_aside sentence, the user's.
ChosenService choose_service(const ServiceOffer& this_run, const ServiceOffer& user, const ServiceOffer& system,
                             const ServiceEndpoint& built_in, std::string_view system_path) {
  ChosenService chosen;
  const struct {
    const ServiceOffer& offer;
    ServiceSource source;
    std::string who;
  } sources[] = {
      {this_run, ServiceSource::ThisRun, "The service given on the command line"},
      {user, ServiceSource::User, "Your service in Settings"},
      {system, ServiceSource::System, concat("The service in ", system_path)},
  };
  for (const auto& [offer, source, who] : sources) {
    if (!offer.offers_anything()) continue;
    auto endpoint = endpoint_of(offer);
    if (endpoint) {
      chosen.endpoint = std::move(*endpoint);
      chosen.source = source;
      return chosen;
    }
    chosen.set_aside.push_back(concat(who, " was set aside: ", endpoint.error()));
  }
  // The reasons collected above stay in chosen, so a fall back to the built-in still tells why the
  // others were refused.
  chosen.endpoint = built_in;
  chosen.source = ServiceSource::BuiltIn;
  return chosen;
}

ServiceOffer parse_service_file(std::string_view text) {
  ServiceOffer offer;
  // With exceptions off, bad JSON comes back as a discarded value, which the next test turns into
  // a reason.
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) {
    offer.unreadable = "it is not a JSON object";
    return offer;
  }
  const std::pair<const char*, std::string*> members[] = {{"serviceBaseUrl", &offer.base_url},
                                                          {"serviceApiKey", &offer.api_key}};
  for (const auto& [key, into] : members) {
    const auto member = document.find(key);
    if (member == document.end() || member->is_null()) continue;
    if (!member->is_string()) {
      // Drops an address already read: with a text serviceBaseUrl and the number 5 as
      // serviceApiKey, the offer keeps only the reason. Otherwise system_base_url() would still
      // report that address.
      offer = ServiceOffer{};
      offer.unreadable = concat("its ", key, " is not a text");
      return offer;
    }
    *into = member->get<std::string>();
  }
  return offer;
}

ServiceOffer read_service_file(const std::string& path) {
  // Absent: the administrator chose nothing.
  std::error_code error;
  // Only a clear "not found" counts as absent. Other failures, such as a denied permission, go on
  // to read_file, whose error becomes the reason. The error_code overload keeps status from
  // throwing.
  if (std::filesystem::status(path, error).type() == std::filesystem::file_type::not_found) return {};
  const auto text = posix::read_file(path);
  if (!text) {
    ServiceOffer offer;
    offer.unreadable = concat("it cannot be read (", text.error(), ")");
    return offer;
  }
  return parse_service_file(*text);
}

std::string system_service_file() {
  // A variable that is set but empty counts as unset.
  if (const char* path = std::getenv("VELTO_SYSTEM_CONFIG"); path != nullptr && path[0] != '\0') return path;
  return std::string(build_config::kSystemConfigFile);
}

ServiceEndpoint built_in_endpoint() {
  std::string base_url(build_config::kServiceBaseUrl);
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return ServiceEndpoint{std::move(base_url), std::string(build_config::kServiceApiKey)};
}

// The key is looked up only when there is an address, so no address means an empty offer that is
// passed over. An address without a stored key is still offered, and choose_service sets it aside
// with a reason.
ServiceOffer user_offer(settings::SettingsStore& settings, settings::SecretStore& secrets) {
  ServiceOffer offer;
  offer.base_url = settings.get_service_base_url();
  if (!offer.base_url.empty()) offer.api_key = secrets.service_api_key_for(offer.base_url).value_or("");
  return offer;
}

// current_.source is BuiltIn by default, so current() gives a matching endpoint and source even
// before the first choose().
ServiceSelection::ServiceSelection() : built_in_(built_in_endpoint()) { current_.endpoint = built_in_; }

void ServiceSelection::set_system_offer(ServiceOffer offer, std::string path) {
  std::lock_guard lock(SELECTION_LOCK);
  system_ = std::move(offer);
  system_path_ = std::move(path);
}

void ServiceSelection::set_this_run_offer(ServiceOffer offer) {
  std::lock_guard lock(SELECTION_LOCK);
  this_run_ = std::move(offer);
}

void ServiceSelection::set_built_in(ServiceEndpoint endpoint) {
  std::lock_guard lock(SELECTION_LOCK);
  built_in_ = std::move(endpoint);
  // A choice made from another source stays as it is; only a current built-in choice follows the
  // replacement.
  if (current_.source == ServiceSource::BuiltIn) current_.endpoint = built_in_;
}

ChosenService ServiceSelection::choose(settings::SettingsStore& settings, settings::SecretStore& secrets) {
  // The stores take their own locks; this one is not held meanwhile.
  const ServiceOffer user = user_offer(settings, secrets);
  std::lock_guard lock(SELECTION_LOCK);
  current_ = choose_service(this_run_, user, system_, built_in_, system_path_);
  return current_;
}

ChosenService ServiceSelection::current() const {
  std::lock_guard lock(SELECTION_LOCK);
  return current_;
}

ServiceEndpoint ServiceSelection::built_in() const {
  std::lock_guard lock(SELECTION_LOCK);
  return built_in_;
}

// Gives the address as the file wrote it, before any check, even when that source was set aside.
std::optional<std::string> ServiceSelection::system_base_url() const {
  std::lock_guard lock(SELECTION_LOCK);
  if (system_.base_url.empty()) return std::nullopt;
  return system_.base_url;
}

std::string ServiceSelection::system_path() const {
  std::lock_guard lock(SELECTION_LOCK);
  return system_path_;
}

}  // namespace velto::translator
