#pragma once
// Which service the program talks to, chosen at start and whenever the user
// changes it, from these sources, first one set and sound wins:
//   1. this run's own (velto-cli --service-url / --api-key);
//   2. the user's choice in Settings (the settings file, the key in the
//      secrets file);
//   3. the administrator's file, /etc/velto/velto.json (or $VELTO_SYSTEM_CONFIG),
//      read at start: {"serviceBaseUrl": ..., "serviceApiKey": ...};
//   4. the built-in service of the build (config/velto.json).
// A source gives an address and its key together: a source with only one of
// them, or one that fails the checks of service_address.hpp, is set aside
// (the reason is kept for Settings and the log) and the next one is asked,
// so a key is never sent to an address it was not given with.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::settings {
class SettingsStore;
class SecretStore;
}  // namespace velto::settings

namespace velto::translator {

enum class ServiceSource { ThisRun, User, System, BuiltIn };
// "command-line", "user", "system", "built-in": the names the pages get.
std::string_view source_name(ServiceSource source);

struct ServiceEndpoint {
  std::string base_url;
  std::string api_key;

  bool operator==(const ServiceEndpoint&) const = default;
};

// What one source holds as read: an address and a key (either may be empty:
// not set), or why it could not be read at all.
struct ServiceOffer {
  std::string base_url;
  std::string api_key;
  std::string unreadable;  // empty: read (or absent, which offers nothing)

  bool offers_anything() const { return !base_url.empty() || !api_key.empty() || !unreadable.empty(); }
};

struct ChosenService {
  ServiceEndpoint endpoint;  // the address normalized (check_service_address)
  ServiceSource source = ServiceSource::BuiltIn;
  // One sentence for each source above the chosen one that offered something
  // and was set aside.
  std::vector<std::string> set_aside;
};

// The sources in order; an offer that offers nothing is passed over quietly.
// The built-in endpoint is taken as it is (CMake checked it).
ChosenService choose_service(const ServiceOffer& this_run, const ServiceOffer& user, const ServiceOffer& system,
                             const ServiceEndpoint& built_in, std::string_view system_path);

// The administrator's file: a missing one offers nothing; one that cannot be
// read or parsed, or whose members are not texts, says why. Other members
// are left for other readers; empty or null ones offer nothing.
ServiceOffer read_service_file(const std::string& path);
ServiceOffer parse_service_file(std::string_view text);
// $VELTO_SYSTEM_CONFIG when set, else the build's path (/etc/velto/velto.json).
std::string system_service_file();
ServiceEndpoint built_in_endpoint();

// The user's choice as the stores hold it: the address from the settings, the
// key stored for exactly that address.
ServiceOffer user_offer(settings::SettingsStore& settings, settings::SecretStore& secrets);

// The sources that do not change while the program runs (this run's, the
// administrator's as read at start, the built-in) and the last choice made.
// Commands read it on the main thread and workers; it is held only for copies.
class ServiceSelection {
 public:
  ServiceSelection();

  // At start: the administrator's file as read, and where it was read from.
  void set_system_offer(ServiceOffer offer, std::string path);
  // velto-cli's --service-url / --api-key.
  void set_this_run_offer(ServiceOffer offer);
  // Replaces the built-in (tests).
  void set_built_in(ServiceEndpoint endpoint);

  // Chooses with the user's current choice and remembers the result.
  ChosenService choose(settings::SettingsStore& settings, settings::SecretStore& secrets);
  // The last choice; the built-in before the first.
  ChosenService current() const;

  ServiceEndpoint built_in() const;
  // The administrator's address, if the file gave one, and the file's path.
  std::optional<std::string> system_base_url() const;
  std::string system_path() const;

 private:
  mutable std::mutex SELECTION_LOCK;
  ServiceOffer this_run_;
  ServiceOffer system_;
  std::string system_path_;
  ServiceEndpoint built_in_;
  ChosenService current_;
};

}  // namespace velto::translator
