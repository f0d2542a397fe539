/*
 * Turns Settings into JSON text and back, and keeps a cached copy beside the file. Getters go
 * through read_field, which answers from the cache or, when that is empty, from load_settings.
 * Setters go through write_field, which changes one field in a copy and hands the whole copy to
 * save_settings; that serializes, writes the file and then replaces the cache. Parsing is all or
 * nothing: a known member of the wrong type gives nullopt, which loading turns into defaults.
 * SETTINGS_LOCK guards the cache and is not held during file work.
 */
#include "settings/settings.hpp"

#include <array>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "posix/files.hpp"

namespace velto::settings {
namespace {

using Json = nlohmann::json;

// The order matters: serialize_settings picks names by index, 0 to 3 for its texts and 4 to 11 for
// the rest, so moving a name here would write values under the wrong member. parse_settings uses
// the list only to spot duplicates and looks members up by literal name, so a new setting has to
// be added there as well.
constexpr std::array<std::string_view, 12> kMembers = {
    "target_language",     "output_mode",           "action_mode",      "rewrite_style",
    "onboarding_complete", "read_keyboard_devices", "instructions",     "default_instruction",
    "app_rules",           "builtin_rules_off",     "service_base_url", "history_enabled"};

// Lets the library add the quotes and escapes and leaves other Unicode text as it is. The strict
// handler throws on bytes that are not UTF-8, and the catch turns that into an error the callers
// pass on.
std::expected<std::string, std::string> quoted(const std::string& text) {
  try {
    return Json(text).dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::strict);
  } catch (const Json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

// One instruction as the file holds it: {"name": ..., "text": ...}.
std::optional<Instruction> instruction_from(const Json& member) {
  // With exactly two members allowed and both looked up below, an unknown one cannot slip in; an
  // extra member makes the whole settings file unreadable. app_rule_from does the same with five.
  if (!member.is_object() || member.size() != 2) return std::nullopt;
  const auto name = member.find("name");
  const auto text = member.find("text");
  if (name == member.end() || text == member.end() || !name->is_string() || !text->is_string()) return std::nullopt;
  return Instruction{name->get<std::string>(), text->get<std::string>()};
}

// One rule as the file holds it: {"app_id", "ignore", "action_mode",
// "target_language", "instruction" (a name, or null for the default one)}.
std::optional<AppRule> app_rule_from(const Json& member) {
  if (!member.is_object() || member.size() != 5) return std::nullopt;
  // Gives a pointer into member, or nullptr for an absent or non-string value, so a single test
  // below covers both cases.
  const auto text_at = [&](const char* key) -> const Json* {
    const auto it = member.find(key);
    return it != member.end() && it->is_string() ? &*it : nullptr;
  };
  const Json* id = text_at("app_id");
  const Json* mode = text_at("action_mode");
  const Json* language = text_at("target_language");
  const auto ignore = member.find("ignore");
  const auto instruction = member.find("instruction");
  if (!id || !mode || !language || ignore == member.end() || !ignore->is_boolean() || instruction == member.end() ||
      !(instruction->is_null() || instruction->is_string())) {
    return std::nullopt;
  }
  AppRule rule{id->get<std::string>(), ignore->get<bool>(), mode->get<std::string>(), language->get<std::string>(),
               std::nullopt};
  if (instruction->is_string()) rule.instruction = instruction->get<std::string>();
  return rule;
}

// Carries the first failure along: each step quotes its text only if the one before succeeded and
// otherwise copies its error. A bad app_id thus ends up in instruction too, and once instruction
// holds a value, id, mode and language do as well and may be dereferenced.
std::expected<std::string, std::string> app_rule_line(const AppRule& rule) {
  auto id = quoted(rule.app_id);
  auto mode = id ? quoted(rule.action_mode) : id;
  auto language = mode ? quoted(rule.target_language) : mode;
  std::expected<std::string, std::string> instruction = std::string("null");  // the default instruction
  if (!language) {
    instruction = language;
  } else if (rule.instruction) {
    instruction = quoted(*rule.instruction);
  }
  if (!instruction) return instruction;
  return concat("{\"app_id\": ", *id, ", \"ignore\": ", rule.ignore ? "true" : "false", ", \"action_mode\": ", *mode,
                ", \"target_language\": ", *language, ", \"instruction\": ", *instruction, "}");
}

}  // namespace

std::vector<Instruction> default_instructions() {
  return {{"More formal", "Make it more formal."},
          {"Shorter", "Make it shorter, keeping every point."},
          {"Fix grammar only", "Fix only spelling and grammar; change nothing else."}};
}

std::string default_action_mode() { return "translate"; }
std::string default_output_mode() { return "replace"; }
std::string default_rewrite_style() { return "professional"; }

std::string get_data_directory() {
  // Without a data home the path becomes relative to the working directory. Each call tries to
  // create the directory and ignores the outcome, so the path is returned even if that failed.
  const std::string directory = posix::user_data_home().value_or(".") + "/com.tryvelto.velto";
  (void)posix::create_directories(directory);
  return directory;
}

std::string get_settings_path() { return get_data_directory() + "/settings.json"; }

std::expected<std::string, std::string> serialize_settings(const Settings& settings) {
  // Same order as the first four names in kMembers, since i indexes both arrays.
  const std::array<const std::string*, 4> texts = {&settings.target_language, &settings.output_mode,
                                                   &settings.action_mode, &settings.rewrite_style};
  std::string out = "{\n";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto value = quoted(*texts[i]);
    if (!value) return std::unexpected(concat("Failed to serialize settings: ", value.error()));
    out += concat("  \"", kMembers[i], "\": ", *value, ",\n");
  }
  out += concat("  \"", kMembers[4], "\": ", settings.onboarding_complete ? "true" : "false", ",\n");
  out += concat("  \"", kMembers[5], "\": ", settings.read_keyboard_devices ? "true" : "false", ",\n");
  out += concat("  \"", kMembers[6], "\": [");
  for (std::size_t i = 0; i < settings.instructions.size(); ++i) {
    auto name = quoted(settings.instructions[i].name);
    auto text = name ? quoted(settings.instructions[i].text) : name;
    if (!text) return std::unexpected(concat("Failed to serialize settings: ", text.error()));
    // The separator goes before an entry, so the last one has no trailing comma, which JSON
    // forbids. An empty list skips the loop and closes on the same line as [].
    out += concat(i == 0 ? "\n" : ",\n", "    {\"name\": ", *name, ", \"text\": ", *text, "}");
  }
  out += settings.instructions.empty() ? "],\n" : "\n  ],\n";
  auto chosen = quoted(settings.default_instruction);
  if (!chosen) return std::unexpected(concat("Failed to serialize settings: ", chosen.error()));
  out += concat("  \"", kMembers[7], "\": ", *chosen, ",\n");
  out += concat("  \"", kMembers[8], "\": [");
  for (std::size_t i = 0; i < settings.app_rules.size(); ++i) {
    auto line = app_rule_line(settings.app_rules[i]);
    if (!line) return std::unexpected(concat("Failed to serialize settings: ", line.error()));
    out += concat(i == 0 ? "\n    " : ",\n    ", *line);
  }
  out += settings.app_rules.empty() ? "],\n" : "\n  ],\n";
  out += concat("  \"", kMembers[9], "\": [");
  for (std::size_t i = 0; i < settings.builtin_rules_off.size(); ++i) {
    auto key = quoted(settings.builtin_rules_off[i]);
    if (!key) return std::unexpected(concat("Failed to serialize settings: ", key.error()));
    out += concat(i == 0 ? "" : ", ", *key);
  }
  out += "],\n";
  auto service = quoted(settings.service_base_url);
  if (!service) return std::unexpected(concat("Failed to serialize settings: ", service.error()));
  out += concat("  \"", kMembers[10], "\": ", *service, ",\n");
  // The last member closes the object and takes no comma, so a member added after it has to take
  // over the brace.
  out += concat("  \"", kMembers[11], "\": ", settings.history_enabled ? "true" : "false", "\n}");
  return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
  // A known member given twice makes the file unreadable; count them while
  // parsing (the parser itself keeps the last one silently).
  std::array<int, kMembers.size()> seen{};
  bool duplicate = false;
  const Json::parser_callback_t count_members = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Depth 1 is the outermost object. Without this test, two app rules, each with its own
    // "action_mode", would count as a duplicate and make a good file unreadable.
    if (depth == 1 && event == Json::parse_event_t::key) {
      for (std::size_t i = 0; i < kMembers.size(); ++i) {
        if (parsed.get_ref<const std::string&>() == kMembers[i] && ++seen[i] > 1) duplicate = true;
      }
    }
    return true;
  };
  const Json document = Json::parse(text.begin(), text.end(), count_members, /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value, which has to be ruled out before
  // members are looked up.
  if (document.is_discarded() || !document.is_object() || duplicate) return std::nullopt;

  Settings settings;
  // Tells whether the file is acceptable, not whether the member was found: an absent optional
  // member gives true and leaves the field as Settings set it. Only target_language is required,
  // so even {} is unreadable.
  const auto text_member = [&](std::string_view key, std::string& into, bool required) {
    const auto it = document.find(key);
    if (it == document.end()) return !required;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!text_member("target_language", settings.target_language, true) ||
      !text_member("output_mode", settings.output_mode, false) ||
      !text_member("action_mode", settings.action_mode, false) ||
      !text_member("rewrite_style", settings.rewrite_style, false) ||
      !text_member("default_instruction", settings.default_instruction, false) ||
      !text_member("service_base_url", settings.service_base_url, false)) {
    return std::nullopt;
  }
  // An absent flag keeps its default, but 1 or "true" is not a boolean and fails the file.
  const auto flag_member = [&](std::string_view key, bool& into) {
    const auto it = document.find(key);
    if (it == document.end()) return true;
    if (!it->is_boolean()) return false;
    into = it->get<bool>();
    return true;
  };
  if (!flag_member("onboarding_complete", settings.onboarding_complete) ||
      !flag_member("read_keyboard_devices", settings.read_keyboard_devices) ||
      !flag_member("history_enabled", settings.history_enabled)) {
    return std::nullopt;
  }
  if (const auto it = document.find("instructions"); it != document.end()) {
    if (!it->is_array()) return std::nullopt;
    // The file's array replaces whatever a fresh Settings starts with, so [] means no
    // instructions, while an absent member keeps the starting list.
    settings.instructions.clear();
    for (const Json& member : *it) {
      auto instruction = instruction_from(member);
      if (!instruction) return std::nullopt;
      settings.instructions.push_back(std::move(*instruction));
    }
  }
  if (const auto it = document.find("app_rules"); it != document.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& member : *it) {
      auto rule = app_rule_from(member);
      if (!rule) return std::nullopt;
      settings.app_rules.push_back(std::move(*rule));
    }
  }
  if (const auto it = document.find("builtin_rules_off"); it != document.end()) {
    if (!it->is_array()) return std::nullopt;
    for (const Json& member : *it) {
      if (!member.is_string()) return std::nullopt;
      settings.builtin_rules_off.push_back(member.get<std::string>());
    }
  }
  return settings;
}

// Takes the lock exclusively, so callers must not hold SETTINGS_LOCK in either mode:
// std::shared_mutex is neither recursive nor upgradable, and the thread could wait for itself.
void SettingsStore::store_in_cache(const Settings& settings) {
  std::unique_lock lock(SETTINGS_LOCK);
  SETTINGS = settings;
}

// The member pointer lets one function serve the getters and copy only the wanted field out of a
// filled cache. The inner block releases the shared lock before load_settings, which locks again
// to store.
template <typename Field>
Field SettingsStore::read_field(Field Settings::*field) {
  {
    std::shared_lock lock(SETTINGS_LOCK);
    if (SETTINGS) return (*SETTINGS).*field;
  }
  return load_settings().*field;
}

Settings SettingsStore::cached_or_loaded() {
  {
    std::shared_lock lock(SETTINGS_LOCK);
    if (SETTINGS) return *SETTINGS;
  }
  return load_settings();
}

// Saves a changed copy whole, because the file is rewritten as a unit. Field is deduced from both
// arguments, so the value must have exactly the member's type. Nothing checks the value itself
// here.
template <typename Field>
std::expected<void, std::string> SettingsStore::write_field(Field Settings::*field, Field value) {
  Settings changed = cached_or_loaded();
  changed.*field = std::move(value);
  return save_settings(changed);
}

Settings SettingsStore::load_settings() {
  const auto text = posix::read_file(get_settings_path());
  // A missing file and an unreadable one both give defaults, which are then cached. Loading does
  // not alter the file; it keeps its content until the next successful save replaces it.
  const Settings settings = text ? parse_settings(*text).value_or(Settings{}) : Settings{};
  store_in_cache(settings);
  return settings;
}

// Serializing comes first, so text that is not UTF-8 fails before the file is touched; the cache
// comes last, so after an error it still holds the old settings.
std::expected<void, std::string> SettingsStore::save_settings(const Settings& settings) {
  auto text = serialize_settings(settings);
  if (!text) return std::unexpected(text.error());
  if (auto written = posix::write_file_atomically(get_settings_path(), *text); !written) {
    return std::unexpected(concat("Failed to write settings file: ", written.error()));
  }
  store_in_cache(settings);
  return {};
}

std::string SettingsStore::get_target_language() { return read_field(&Settings::target_language); }
std::string SettingsStore::get_output_mode() { return read_field(&Settings::output_mode); }
std::string SettingsStore::get_action_mode() { return read_field(&Settings::action_mode); }
std::string SettingsStore::get_rewrite_style() { return read_field(&Settings::rewrite_style); }
bool SettingsStore::is_onboarding_complete() { return read_field(&Settings::onboarding_complete); }
bool SettingsStore::reads_keyboard_devices() { return read_field(&Settings::read_keyboard_devices); }
std::vector<Instruction> SettingsStore::get_instructions() { return read_field(&Settings::instructions); }
std::string SettingsStore::get_default_instruction() { return read_field(&Settings::default_instruction); }
std::vector<AppRule> SettingsStore::get_app_rules() { return read_field(&Settings::app_rules); }
std::vector<std::string> SettingsStore::get_builtin_rules_off() { return read_field(&Settings::builtin_rules_off); }
std::string SettingsStore::get_service_base_url() { return read_field(&Settings::service_base_url); }
bool SettingsStore::is_history_enabled() { return read_field(&Settings::history_enabled); }

std::expected<void, std::string> SettingsStore::set_target_language(std::string value) {
  return write_field(&Settings::target_language, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_output_mode(std::string value) {
  return write_field(&Settings::output_mode, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_action_mode(std::string value) {
  return write_field(&Settings::action_mode, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_rewrite_style(std::string value) {
  return write_field(&Settings::rewrite_style, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_onboarding_complete(bool value) {
  auto written = write_field(&Settings::onboarding_complete, value);
  if (!written) {
    // Finished is finished whether or not the file took it: the rest of the
    // run goes on as onboarded, and the next write that succeeds stores it.
    Settings kept = cached_or_loaded();
    kept.onboarding_complete = value;
    store_in_cache(kept);
  }
  // The caller still gets the error, though the getter now gives the new value.
  return written;
}
std::expected<void, std::string> SettingsStore::set_read_keyboard_devices(bool value) {
  return write_field(&Settings::read_keyboard_devices, value);
}

// Stores the list as given; the limits and the duplicate test of instructions_from_json are not
// applied here.
std::expected<void, std::string> SettingsStore::set_instructions(std::vector<Instruction> value) {
  return write_field(&Settings::instructions, std::move(value));
}
// Not compared with the stored instructions: a name that is not among them is saved as well, and
// find_instruction gives nullopt for it.
std::expected<void, std::string> SettingsStore::set_default_instruction(std::string value) {
  return write_field(&Settings::default_instruction, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_app_rules(std::vector<AppRule> value) {
  return write_field(&Settings::app_rules, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_builtin_rules_off(std::vector<std::string> value) {
  return write_field(&Settings::builtin_rules_off, std::move(value));
}
std::expected<void, std::string> SettingsStore::set_service_base_url(std::string value) {
  return write_field(&Settings::service_base_url, std::move(value));
}

std::expected<void, std::string> SettingsStore::set_history_enabled(bool value) {
  return write_field(&Settings::history_enabled, value);
}

// The next getter or setter loads the file again, so an onboarding flag kept only in memory after
// a failed write is dropped here.
void SettingsStore::reset_cache() {
  std::unique_lock lock(SETTINGS_LOCK);
  SETTINGS.reset();
}

}  // namespace velto::settings
