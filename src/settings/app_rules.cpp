/*
 * Decides which rule applies to an application and converts rules to and from JSON. A lookup goes
 * through the user's rules and then the built-in table, with same_app_id as the shared test for
 * equal ids. The same test rejects duplicates in app_rules_from_json, so in a list it accepts, the
 * order can't change which rule is found. The built-in table is constant; the user's choice to
 * turn an entry off travels separately as a list of keys.
 */
#include "settings/app_rules.hpp"

#include <algorithm>

#include "base/concat.hpp"

namespace velto::settings {
namespace {

using Json = nlohmann::json;

// Changes A to Z only and ignores the locale, so bytes of multi-byte UTF-8 characters pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but whitespace has no first character to keep and becomes empty, which lets
  // the caller's empty check catch it.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](char c) {
    // char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative and count
    // as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool known_mode(std::string_view mode) {
  return mode.empty() || mode == "translate" || mode == "rewrite" || mode == "both";
}

}  // namespace

const std::vector<BuiltinRule>& builtin_rules() {
  // The ids each application's windows carry: its X11 class and instance,
  // its Wayland app_id (the desktop file's name for GTK 4 and Flatpak builds).
  static const std::vector<BuiltinRule> rules = {
      {"keepassxc", "KeePassXC", {"keepassxc", "org.keepassxc.KeePassXC"}},
      {"bitwarden", "Bitwarden", {"bitwarden"}},
      {"1password", "1Password", {"1password"}},
      {"gnome-secrets", "GNOME Secrets", {"org.gnome.World.Secrets", "secrets"}},
      {"keyring-prompts", "The keyring's password prompts", {"gcr-prompter", "org.gnome.keyring.SystemPrompter"}},
  };
  return rules;
}

bool same_app_id(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::optional<AppRule> rule_for_app(const std::vector<AppRule>& rules, const std::vector<std::string>& builtins_off,
                                    std::string_view app_id) {
  if (app_id.empty()) return std::nullopt;
  for (const AppRule& rule : rules) {
    // The first match ends the search even when its ignore is false, so a user's rule also
    // overrides a built-in one for the same application.
    if (same_app_id(rule.app_id, app_id)) return rule;
  }
  for (const BuiltinRule& builtin : builtin_rules()) {
    // Keys are compared exactly, unlike application ids. A key in builtins_off that no built-in
    // rule has is without effect.
    if (std::ranges::find(builtins_off, builtin.key) != builtins_off.end()) continue;
    const bool matches =
        std::ranges::any_of(builtin.app_ids, [&](const std::string& id) { return same_app_id(id, app_id); });
    // The rule carries the id as the caller spelled it, not the table's spelling, with mode and
    // language empty and no instruction set.
    if (matches) return AppRule{std::string(app_id), true, {}, {}, std::nullopt};
  }
  return std::nullopt;
}

std::optional<AppRule> rule_for_app(SettingsStore& settings, std::string_view app_id) {
  return rule_for_app(settings.get_app_rules(), settings.get_builtin_rules_off(), app_id);
}

// All or nothing: the first bad item returns an error and the rules read so far are dropped, so a
// caller never gets part of a list.
std::expected<std::vector<AppRule>, std::string> app_rules_from_json(const Json& list) {
  if (!list.is_array()) return std::unexpected(std::string("Application rules must be a list"));
  if (list.size() > kMaxAppRules) return std::unexpected(concat("At most ", std::to_string(kMaxAppRules), " rules"));
  std::vector<AppRule> read;
  for (const Json& item : list) {
    // A missing key and a value of another type both give nullopt, so one check below covers both.
    // It is called only after the item is known to be an object.
    const auto string_at = [&](const char* key) -> std::optional<std::string> {
      const auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    if (!item.is_object()) return std::unexpected(std::string("Each rule must be an object"));
    const auto id = string_at("appId");
    const auto mode = string_at("actionMode");
    const auto language = string_at("targetLanguage");
    const auto ignore = item.find("ignore");
    const auto instruction = item.find("instruction");
    // The instruction must be present even when it is null; leaving the key out is an error, not a
    // request for the default.
    if (!id || !mode || !language || ignore == item.end() || !ignore->is_boolean() || instruction == item.end() ||
        !(instruction->is_null() || instruction->is_string())) {
      return std::unexpected(std::string("Each rule needs appId, ignore, actionMode, targetLanguage and instruction"));
    }
    // Trimming comes before the checks, so "  code " is stored as "code", an id of spaces counts
    // as empty, and surrounding whitespace doesn't count towards the length limit.
    AppRule rule{trimmed(*id), ignore->get<bool>(), *mode, trimmed(*language), std::nullopt};
    if (instruction->is_string()) rule.instruction = instruction->get<std::string>();
    if (rule.app_id.empty()) return std::unexpected(std::string("A rule has no application id"));
    if (rule.app_id.size() > kMaxAppIdBytes || has_control_characters(rule.app_id)) {
      return std::unexpected(concat("An application id is longer than ", std::to_string(kMaxAppIdBytes),
                                    " bytes or holds control characters"));
    }
    if (!known_mode(rule.action_mode)) {
      return std::unexpected(concat("Unknown mode \"", rule.action_mode, "\" for ", rule.app_id));
    }
    // Only length (in bytes) and control characters are checked here, not whether the language
    // exists; an empty value passes.
    if (rule.target_language.size() > 20 || has_control_characters(rule.target_language)) {
      return std::unexpected(concat("The language for ", rule.app_id, " is not a language code"));
    }
    // Compares with the rules accepted so far, so "KeePassXC" after "keepassxc" is refused. With
    // the limit of 100 rules that is at most 4950 comparisons.
    if (std::ranges::any_of(read, [&](const AppRule& r) { return same_app_id(r.app_id, rule.app_id); })) {
      return std::unexpected(concat("Two rules are for \"", rule.app_id, "\""));
    }
    read.push_back(std::move(rule));
  }
  return read;
}

Json app_rules_to_json(const std::vector<AppRule>& rules) {
  Json list = Json::array();
  for (const AppRule& rule : rules) {
    // Uses the keys app_rules_from_json requires. An unset instruction is written as null rather
    // than left out, which keeps it distinct from the empty string when read back.
    list.push_back({{"appId", rule.app_id},
                    {"ignore", rule.ignore},
                    {"actionMode", rule.action_mode},
                    {"targetLanguage", rule.target_language},
                    {"instruction", rule.instruction ? Json(*rule.instruction) : Json(nullptr)}});
  }
  return list;
}

Json builtin_rules_to_json(const std::vector<std::string>& builtins_off) {
  Json list = Json::array();
  for (const BuiltinRule& rule : builtin_rules()) {
    // The list holds what is turned off, while the page gets "enabled", hence the negation below.
    // An empty list leaves every built-in rule enabled.
    const bool off = std::ranges::find(builtins_off, rule.key) != builtins_off.end();
    list.push_back({{"key", rule.key}, {"name", rule.name}, {"appIds", rule.app_ids}, {"enabled", !off}});
  }
  return list;
}

}  // namespace velto::settings
