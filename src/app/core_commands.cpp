#include "app/core_commands.hpp"

#include <algorithm>

#include <memory>

#include "auth/oauth_server.hpp"
#include "base/app.hpp"
#include "auth/session_store.hpp"
#include "auth/token_store.hpp"
#include "app/history_commands.hpp"
#include "app/service_commands.hpp"
#include "base/concat.hpp"
#include "settings/app_rules.hpp"
#include "settings/instructions.hpp"
#include "settings/settings.hpp"
#include "translator/service_client.hpp"
#include "translator/transform.hpp"
#include "velto/names.hpp"

namespace velto {
namespace {

const std::string kTranslationChunkEvent = event::translation_chunk;
const std::string kTranslationCompleteEvent = event::translation_complete;

}  // namespace

void register_settings_commands(CommandRegistry& registry) {
  registry.add_sync(command::get_target_language, params(),
                    [](const CommandCall& call) { return call.app.settings.get_target_language(); });
  registry.add_sync(command::set_target_language, params(arg<std::string>("language")),
                    [](const CommandCall& call, std::string language) {
                      return call.app.settings.set_target_language(std::move(language));
                    });
  registry.add_sync(command::get_output_mode, params(),
                    [](const CommandCall& call) { return call.app.settings.get_output_mode(); });
  registry.add_sync(
      command::set_output_mode, params(arg<std::string>("mode")),
      [](const CommandCall& call, std::string mode) { return call.app.settings.set_output_mode(std::move(mode)); });
  registry.add_sync(command::get_action_mode, params(),
                    [](const CommandCall& call) { return call.app.settings.get_action_mode(); });
  registry.add_sync(
      command::set_action_mode, params(arg<std::string>("mode")),
      [](const CommandCall& call, std::string mode) { return call.app.settings.set_action_mode(std::move(mode)); });
  registry.add_sync(command::get_rewrite_style, params(),
                    [](const CommandCall& call) { return call.app.settings.get_rewrite_style(); });
  registry.add_sync(
      command::set_rewrite_style, params(arg<std::string>("style")),
      [](const CommandCall& call, std::string style) { return call.app.settings.set_rewrite_style(std::move(style)); });
  registry.add_sync(command::is_onboarding_complete, params(),
                    [](const CommandCall& call) { return call.app.settings.is_onboarding_complete(); });
  registry.add_sync(
      command::set_onboarding_complete, params(arg<bool>("complete")),
      [](const CommandCall& call, bool complete) { return call.app.settings.set_onboarding_complete(complete); });
  registry.add_sync(command::get_read_keyboard_devices, params(),
                    [](const CommandCall& call) { return call.app.settings.reads_keyboard_devices(); });
  registry.add_sync(
      command::set_read_keyboard_devices, params(arg<bool>("enabled")),
      [](const CommandCall& call, bool enabled) { return call.app.settings.set_read_keyboard_devices(enabled); });
  registry.add_sync(command::get_instructions, params(), [](const CommandCall& call) {
    return settings::instructions_to_json(call.app.settings.get_instructions());
  });
  // A list that no longer holds the default instruction leaves none the default.
  registry.add_sync(command::set_instructions, params(arg<Json>("instructions")),
                    [](const CommandCall& call, const Json& list) -> std::expected<void, std::string> {
                      auto instructions = settings::instructions_from_json(list);
                      if (!instructions) return std::unexpected(instructions.error());
                      settings::SettingsStore& store = call.app.settings;
                      const bool keeps_default =
                          settings::find_instruction(*instructions, store.get_default_instruction()).has_value();
                      if (auto saved = store.set_instructions(std::move(*instructions)); !saved) return saved;
                      if (!keeps_default) return store.set_default_instruction("");
                      return {};
                    });
  registry.add_sync(command::get_app_rules, params(), [](const CommandCall& call) {
    return settings::app_rules_to_json(call.app.settings.get_app_rules());
  });
  registry.add_sync(command::set_app_rules, params(arg<Json>("rules")),
                    [](const CommandCall& call, const Json& list) -> std::expected<void, std::string> {
                      auto rules = settings::app_rules_from_json(list);
                      if (!rules) return std::unexpected(rules.error());
                      return call.app.settings.set_app_rules(std::move(*rules));
                    });
  registry.add_sync(command::get_builtin_app_rules, params(), [](const CommandCall& call) {
    return settings::builtin_rules_to_json(call.app.settings.get_builtin_rules_off());
  });
  registry.add_sync(
      command::set_builtin_app_rule, params(arg<std::string>("key"), arg<bool>("enabled")),
      [](const CommandCall& call, const std::string& key, bool enabled) -> std::expected<void, std::string> {
        const auto& builtins = settings::builtin_rules();
        if (std::ranges::find(builtins, key, &settings::BuiltinRule::key) == builtins.end()) {
          return std::unexpected("No built-in rule is named \"" + key + "\"");
        }
        std::vector<std::string> off = call.app.settings.get_builtin_rules_off();
        std::erase(off, key);
        if (!enabled) off.push_back(key);
        return call.app.settings.set_builtin_rules_off(std::move(off));
      });
  registry.add_sync(command::get_default_instruction, params(),
                    [](const CommandCall& call) { return call.app.settings.get_default_instruction(); });
  registry.add_sync(command::set_default_instruction, params(arg<std::string>("name")),
                    [](const CommandCall& call, std::string name) -> std::expected<void, std::string> {
                      settings::SettingsStore& store = call.app.settings;
                      if (!name.empty() && !settings::find_instruction(store.get_instructions(), name)) {
                        return std::unexpected("No instruction is named \"" + name + "\"");
                      }
                      return store.set_default_instruction(std::move(name));
                    });
}

void register_token_commands(CommandRegistry& registry) {
  // A page names the service that gave the token: one given by a service the
  // program has since moved away from is refused, so it never reaches the
  // new one (a refresh may finish just after the switch).
  registry.add_sync(command::set_auth_token,
                    params(arg<std::string>("token"), optional_arg<std::string>("serviceBaseUrl")),
                    [](const CommandCall& call, std::string token,
                       std::optional<std::string> from) -> std::expected<void, std::string> {
                      const std::string current = call.app.service.service_config().base_url;
                      if (from && *from != current)
                        return std::unexpected(concat("The token is from ", *from, "; the program now uses ", current));
                      call.app.tokens.set_token(std::move(token));
                      return {};
                    });
  registry.add_sync(command::clear_auth_token, params(),
                    [](const CommandCall& call) { call.app.tokens.clear_token(); });
  registry.add_sync(command::get_auth_status, params(),
                    [](const CommandCall& call) { return call.app.tokens.is_authenticated(); });

  // The settings page's sign-in client keeps its items here, for the service
  // in use. Its first read of the session hands the session's refreshing to it.
  registry.add_sync(command::get_session_item, params(arg<std::string>("key")),
                    [](const CommandCall& call, const std::string& key) -> Json {
                      const std::string base_url = call.app.service.service_config().base_url;
                      if (key == auth::session_key_for(base_url)) call.app.sessions.hand_to_page();
                      const auto item = call.app.sessions.get_item(base_url, key);
                      return item ? Json(*item) : Json(nullptr);
                    });
  registry.add_sync(command::set_session_item, params(arg<std::string>("key"), arg<std::string>("value")),
                    [](const CommandCall& call, const std::string& key, std::string value) {
                      return call.app.sessions.set_item(call.app.service.service_config().base_url, key,
                                                        std::move(value));
                    });
  registry.add_sync(command::take_dropped_session, params(),
                    [](const CommandCall& call) { return call.app.sessions.take_dropped_session(); });
  registry.add_sync(command::remove_session_item, params(arg<std::string>("key")),
                    [](const CommandCall& call, const std::string& key) {
                      return call.app.sessions.remove_item(call.app.service.service_config().base_url, key);
                    });
}

void register_transform_commands(CommandRegistry& registry) {
  const auto transform_params =
      params(arg<std::string>("text"), optional_arg<std::string>("targetLanguage"), optional_arg<std::string>("mode"),
             optional_arg<std::string>("style"), optional_arg<std::string>("instruction"));
  // `translate` streams "translation-chunk" with each piece and, when the
  // body ends normally, "translation-complete"; `translate_sync` is quiet.
  registry.add_async(
      command::translate, transform_params,
      [](const CommandCall& call, std::string text, std::optional<std::string> language,
         std::optional<std::string> mode, std::optional<std::string> style, std::optional<std::string> instruction) {
        App& app = call.app;
        const translator::ServiceRequest request = translator::resolve_transform(
            {std::move(text), std::move(language), std::move(mode), std::move(style), std::move(instruction)},
            app.settings);
        auto result =
            app.service.stream(request, translator::current_credentials(app.settings, app.tokens),
                               [&app](const std::string& piece) { app.events.emit(kTranslationChunkEvent, piece); });
        if (result) app.events.emit(kTranslationCompleteEvent, nullptr);
        return result;
      });
  registry.add_async(
      command::translate_sync, transform_params,
      [](const CommandCall& call, std::string text, std::optional<std::string> language,
         std::optional<std::string> mode, std::optional<std::string> style, std::optional<std::string> instruction) {
        App& app = call.app;
        const translator::ServiceRequest request = translator::resolve_transform(
            {std::move(text), std::move(language), std::move(mode), std::move(style), std::move(instruction)},
            app.settings);
        return app.service.fetch(request, translator::current_credentials(app.settings, app.tokens));
      });
}

void register_oauth_commands(CommandRegistry& registry, std::chrono::milliseconds wait_limit) {
  registry.add_async(command::oauth_get_port, params(), [](const CommandCall&) { return auth::find_available_port(); });
  // One set of waits for the registry's life: a new sign-in ends the previous wait.
  auto waits = std::make_shared<auth::CallbackWaits>(wait_limit);
  registry.add_async(command::oauth_await_callback, params(arg<std::uint16_t>("port")),
                     [waits](const CommandCall&, std::uint16_t port) { return waits->wait(port); });
}

void register_core_commands(CommandRegistry& registry) {
  register_settings_commands(registry);
  register_token_commands(registry);
  register_transform_commands(registry);
  register_oauth_commands(registry);
  register_service_commands(registry);
  register_history_commands(registry);
}

}  // namespace velto
