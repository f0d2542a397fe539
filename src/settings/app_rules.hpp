#pragma once
// The rules per application as the rest of the program uses them: the rule
// that holds for an application's id (the user's first, then the built-in
// ones), the built-in list of password managers ignored unless the user
// turns one off, and the checks a list from a page passes before it is stored.
//
// An id matches a rule's id exactly, ignoring ASCII case: X11 windows carry a
// class and an instance that differ in case ("KeePassXC", "keepassxc") and an
// application's Wayland app_id and XWayland class often do too, while a part
// of an id would match applications the user never named ("code" inside
// "vscode", "secrets" inside any "...secrets-...").
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings.hpp"

namespace velto::settings {

inline constexpr std::size_t kMaxAppRules = 100;
inline constexpr std::size_t kMaxAppIdBytes = 200;

// A built-in rule: the double tap ignored in one application, under every id
// it is known by.
struct BuiltinRule {
  std::string key;   // what builtin_rules_off holds
  std::string name;  // what Settings shows
  std::vector<std::string> app_ids;
};
const std::vector<BuiltinRule>& builtin_rules();

bool same_app_id(std::string_view a, std::string_view b);

// The rule for `app_id`: the user's rule for it, else a built-in one not
// turned off (as an ignoring rule for that id), else none. An empty id (the
// window names none) has no rule.
std::optional<AppRule> rule_for_app(const std::vector<AppRule>& rules, const std::vector<std::string>& builtins_off,
                                    std::string_view app_id);
// The same, read from the store.
std::optional<AppRule> rule_for_app(SettingsStore& settings, std::string_view app_id);

// Reads a page's list, [{appId, ignore, actionMode, targetLanguage,
// instruction (a name, "" for none, null for the default)}]: ids trimmed, not
// empty, at most kMaxAppIdBytes without control characters, unique ignoring
// case; modes "", "translate", "rewrite" or "both"; at most kMaxAppRules.
// The error names what is wrong.
std::expected<std::vector<AppRule>, std::string> app_rules_from_json(const nlohmann::json& list);
nlohmann::json app_rules_to_json(const std::vector<AppRule>& rules);
// [{key, name, appIds, enabled}] in the built-in order.
nlohmann::json builtin_rules_to_json(const std::vector<std::string>& builtins_off);

}  // namespace velto::settings
