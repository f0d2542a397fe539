/*
 * Keeps three things in step: the stored address and key, the choice made among the sources, and
 * the configuration the service client runs with. Startup loads the system file's offer and
 * applies a choice. A later change writes the stores first, then applies the choice again, and
 * only then drops the token and emits the event. A check takes a separate path: it builds an
 * endpoint of its own and stores nothing. Errors travel back as strings, and each failed step
 * returns before the next one runs.
 */
#include "app/service_commands.hpp"

#include "auth/token_store.hpp"
#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "base/utf8.hpp"
#include "settings/secrets.hpp"
#include "settings/settings.hpp"
#include "translator/service_address.hpp"
#include "translator/service_check.hpp"
#include "translator/service_client.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

using translator::ChosenService;
using translator::ServiceSource;

const std::string kServiceChangedEvent = event::service_changed;

std::string source_words(const ChosenService& chosen, const std::string& system_path) {
  switch (chosen.source) {
    case ServiceSource::ThisRun: return "given on the command line";
    case ServiceSource::User: return "your choice in Settings";
    case ServiceSource::System: return concat("set in ", system_path);
    case ServiceSource::BuiltIn: return "built in";
  }
  // A value that matches no case ends up here; running off the end of a function that returns a
  // string would be undefined behaviour.
  return "built in";
}

Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Stores the user's choice: the key (bound to its address) first, then the
// address. A failed second write puts the old key back, so the stores never
// pair an address with a key given for another.
std::expected<void, std::string> store_user_choice(App& app, const std::string& base_url, const std::string& key) {
  // Both old values are read before the first write, because the new key may replace the one
  // needed for putting things back. Without an old key nothing is restored, and the caller gets
  // the error of the address write either way.
  const std::string old_url = app.settings.get_service_base_url();
  const auto old_key = app.secrets.service_api_key_for(old_url);
  if (auto stored = app.secrets.set_service_key({base_url, key}); !stored) return stored;
  if (auto stored = app.settings.set_service_base_url(base_url); !stored) {
    if (old_key) (void)app.secrets.set_service_key({old_url, *old_key});
    return stored;
  }
  return {};
}

// The address is touched only once the key is cleared, so a failed clear leaves the stored address
// as it was. An empty address is how the settings say that the user has no choice stored.
std::expected<void, std::string> drop_user_choice(App& app) {
  if (auto cleared = app.secrets.clear_service_key(); !cleared) return cleared;
  return app.settings.set_service_base_url("");
}

std::expected<Json, std::string> set_service(App& app, const std::string& base_url_in,
                                             const std::optional<std::string>& key_in) {
  // A baseUrl of only spaces counts as empty and drops the choice; any apiKey sent along is then
  // ignored.
  if (trim_whitespace(base_url_in).empty()) {
    if (auto dropped = drop_user_choice(app); !dropped) return std::unexpected(dropped.error());
  } else {
    auto base_url = translator::check_service_address(base_url_in);
    if (!base_url) return std::unexpected(base_url.error());
    std::optional<std::string> key;
    if (key_in && !trim_whitespace(*key_in).empty()) {
      auto checked = translator::check_service_key(*key_in);
      if (!checked) return std::unexpected(checked.error());
      key = *checked;
    } else {
      // A key already paired with this very address: the one stored for it,
      // or the one of the service in use when that is the address.
      key = app.secrets.service_api_key_for(*base_url);
      const translator::ServiceConfig current = app.service.service_config();
      if (!key && *base_url == current.base_url) key = current.api_key;
    }
    if (!key) return std::unexpected(std::string("Give the service's API key"));
    if (auto stored = store_user_choice(app, *base_url, *key); !stored) return std::unexpected(stored.error());
  }

  // The stores have changed by now, but the client still holds the old address until
  // apply_service_choice runs, so this read must come first. The comparison is between addresses
  // in use, not stored ones: with A in use, a new key for A gives addressChanged false and keeps
  // the token.
  const std::string before = app.service.service_config().base_url;
  const ChosenService chosen = apply_service_choice(app);
  const bool moved = chosen.endpoint.base_url != before;
  if (moved) {
    // The token was given by the old service; it must not reach the new one.
    app.tokens.clear_token();
    log_out(concat("[Service] Now using ", chosen.endpoint.base_url, " (",
                   source_words(chosen, app.service_selection.system_path()), "); signed out of ", before));
  }
  Json answer = service_answer(app, chosen);
  answer["addressChanged"] = moved;
  app.events.emit(kServiceChangedEvent, answer);
  return answer;
}

Json check_answer(const translator::ServiceCheckReport& report) {
  return Json{{"ok", report.ok()},
              {"baseUrl", report.base_url},
              {"name", report.name},
              {"version", report.version},
              {"health", {{"ok", report.health.ok}, {"text", report.health.text}}},
              {"signIn", {{"ok", report.sign_in.ok}, {"text", report.sign_in.text}}}};
}

// An error comes back only for an address or key that fails its own check; what the service
// answered, good or bad, is a normal result with its "ok" flags.
std::expected<Json, std::string> check(App& app, const std::optional<std::string>& base_url_in,
                                       const std::optional<std::string>& key_in) {
  const translator::ServiceConfig current = app.service.service_config();
  translator::ServiceEndpoint endpoint{current.base_url, current.api_key};
  if (base_url_in && !trim_whitespace(*base_url_in).empty()) {
    auto base_url = translator::check_service_address(*base_url_in);
    if (!base_url) return std::unexpected(base_url.error());
    endpoint.base_url = *base_url;
    // The key in use belongs to the current address and must not be sent elsewhere. With A in use
    // and B asked for, the check takes the key stored for B, or an empty one; an apiKey in the
    // call replaces either below.
    if (*base_url != current.base_url) endpoint.api_key = app.secrets.service_api_key_for(*base_url).value_or("");
  }
  if (key_in && !trim_whitespace(*key_in).empty()) {
    auto key = translator::check_service_key(*key_in);
    if (!key) return std::unexpected(key.error());
    endpoint.api_key = *key;
  }
  return check_answer(translator::check_service(endpoint));
}

}  // namespace

// Starts from a copy of the client's configuration and replaces only address and key, so its other
// fields survive. It emits nothing and leaves the token alone; that is up to the caller.
ChosenService apply_service_choice(App& app) {
  const ChosenService chosen = app.service_selection.choose(app.settings, app.secrets);
  translator::ServiceConfig config = app.service.service_config();
  config.base_url = chosen.endpoint.base_url;
  config.api_key = chosen.endpoint.api_key;
  app.service.set_service_config(std::move(config));
  return chosen;
}

void choose_service_at_start(App& app) {
  const std::string path = translator::system_service_file();
  // The offer must be in place before the choice below, which would otherwise be made without the
  // system file.
  app.service_selection.set_system_offer(translator::read_service_file(path), path);
  const ChosenService chosen = apply_service_choice(app);
  for (const std::string& reason : chosen.set_aside) log_err(concat("[Service] ", reason));
  log_out(concat("[Service] Using ", chosen.endpoint.base_url, " (", source_words(chosen, path), ")"));
}

// The "user" part comes from the stores, not from `chosen`, so a stored choice shows even while
// another source is in use. It is null when no address is stored, and hasKey tells only whether a
// key is stored for that address.
Json service_answer(App& app, const ChosenService& chosen) {
  const std::string user_url = app.settings.get_service_base_url();
  Json user = nullptr;
  if (!user_url.empty())
    user = Json{{"baseUrl", user_url}, {"hasKey", app.secrets.service_api_key_for(user_url).has_value()}};
  return Json{
      {"baseUrl", chosen.endpoint.base_url},
      {"apiKey", chosen.endpoint.api_key},
      {"source", std::string(translator::source_name(chosen.source))},
      {"user", user},
      {"system",
       {{"baseUrl", nullable(app.service_selection.system_base_url())}, {"file", app.service_selection.system_path()}}},
      {"builtIn", {{"baseUrl", app.service_selection.built_in().base_url}}},
      {"setAside", chosen.set_aside}};
}

void register_service_commands(CommandRegistry& registry) {
  registry.add_sync(command::get_service, params(), [](const CommandCall& call) {
    return service_answer(call.app, call.app.service_selection.current());
  });
  registry.add_sync(command::set_service, params(arg<std::string>("baseUrl"), optional_arg<std::string>("apiKey")),
                    [](const CommandCall& call, std::string base_url, std::optional<std::string> key) {
                      return set_service(call.app, base_url, key);
                    });
  // Async, as the check waits for a service to answer. The job may use the App by reference
  // because Core's destructor waits for running tasks.
  registry.add_async(command::check_service,
                     params(optional_arg<std::string>("baseUrl"), optional_arg<std::string>("apiKey")),
                     [](const CommandCall& call, std::optional<std::string> base_url, std::optional<std::string> key) {
                       return check(call.app, base_url, key);
                     });
}

}  // namespace velto
