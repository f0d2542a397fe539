/*
 * Checks which rule an application id gets and how a page's JSON list of rules becomes AppRule
 * values. rule_for_app is tried in two forms: over a rule list and a list of built-in keys passed
 * in, and over a SettingsStore that supplies both itself. The JSON direction runs a list through
 * app_rules_from_json, which gives either the rules or a message for the page, and accepted lists
 * go back through app_rules_to_json to show that nothing was lost.
 */
#include "settings/app_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_data_home.hpp"

namespace velto::settings {
namespace {

using Json = nlohmann::json;

// The fields are id, ignore flag, action mode, target language and instruction, in that order.
const AppRule kGedit{"gedit", false, "rewrite", "de", "Shorter"};
const AppRule kKeePassXCAllowed{"KeePassXC", false, "", "fr", std::nullopt};

TEST(AppRules, AnIdMatchesWholeAndWithoutRegardToCase) {
  struct Case {
    const char* name;
    std::vector<AppRule> rules;
    // These are the keys of built-in rules, not application ids: the one key "keepassxc" also
    // turns off the match for "org.keepassxc.KeePassXC".
    std::vector<std::string> builtins_off;
    std::string app_id;
    std::optional<AppRule> rule;
  };
  // A built-in rule comes back carrying the id exactly as it was asked for, so the expected rule
  // is built from the query's spelling. A user's rule comes back as stored: asking for "Gedit"
  // gives the rule whose id is "gedit".
  const auto ignored = [](const char* id) { return AppRule{id, true, {}, {}, std::nullopt}; };
  const Case cases[] = {
      {"the user's rule, same case", {kGedit}, {}, "gedit", kGedit},
      {"the user's rule, the X11 class's case", {kGedit}, {}, "Gedit", kGedit},
      {"a part of an id is no match", {kGedit}, {}, "gedit-plugins", std::nullopt},
      {"an id inside the rule's is no match", {kGedit}, {}, "edit", std::nullopt},
      {"no rule", {kGedit}, {}, "xterm", std::nullopt},
      {"a window naming no application", {AppRule{"", true, {}, {}, std::nullopt}}, {}, "", std::nullopt},
      {"KeePassXC's X11 class", {}, {}, "KeePassXC", ignored("KeePassXC")},
      {"KeePassXC's X11 instance", {}, {}, "keepassxc", ignored("keepassxc")},
      {"KeePassXC's Wayland app_id", {}, {}, "org.keepassxc.KeePassXC", ignored("org.keepassxc.KeePassXC")},
      {"Bitwarden's class", {}, {}, "Bitwarden", ignored("Bitwarden")},
      {"1Password's class", {}, {}, "1Password", ignored("1Password")},
      {"GNOME Secrets' app_id", {}, {}, "org.gnome.World.Secrets", ignored("org.gnome.World.Secrets")},
      {"the keyring prompt's class", {}, {}, "Gcr-prompter", ignored("Gcr-prompter")},
      {"the keyring prompt's app_id",
       {},
       {},
       "org.gnome.keyring.SystemPrompter",
       ignored("org.gnome.keyring.SystemPrompter")},
      {"a built-in id is matched whole too", {}, {}, "keepassxc-proxy", std::nullopt},
      {"a built-in rule turned off", {}, {"keepassxc"}, "org.keepassxc.KeePassXC", std::nullopt},
      {"turning one off leaves the others", {}, {"keepassxc"}, "bitwarden", ignored("bitwarden")},
      {"the user's rule comes before the built-in one", {kKeePassXCAllowed}, {}, "keepassxc", kKeePassXCAllowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rule_for_app(c.rules, c.builtins_off, c.app_id), c.rule) << c.name;
  }
}

TEST(AppRules, TheStoreGivesThePasswordManagersIgnoredFromTheStart) {
  velto::testing::TempDataHome home;
  SettingsStore store;
  // Stops the test here if there is no rule, since the next line dereferences the result.
  ASSERT_TRUE(rule_for_app(store, "KeePassXC"));
  EXPECT_TRUE(rule_for_app(store, "KeePassXC")->ignore);
  // The store form reads the keys at each call, so the change shows in the same store at once.
  ASSERT_TRUE(store.set_builtin_rules_off({"keepassxc"}));
  EXPECT_FALSE(rule_for_app(store, "KeePassXC"));
  const Json builtins = builtin_rules_to_json(store.get_builtin_rules_off());
  ASSERT_EQ(builtins.size(), builtin_rules().size());
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(builtins[0], (Json{{"key", "keepassxc"},
                               {"name", "KeePassXC"},
                               {"appIds", {"keepassxc", "org.keepassxc.KeePassXC"}},
                               {"enabled", false}}));
  // Only the key that was turned off changes; the next built-in rule stays enabled.
  EXPECT_EQ(builtins[1]["enabled"], true);
}

TEST(AppRules, APagesListIsCheckedBeforeItIsStored) {
  // The defaults make a valid rule, so each refused case below changes just the argument it is
  // about.
  const auto rule = [](Json id, Json ignore = false, Json mode = "", Json language = "", Json instruction = nullptr) {
    return Json{{"appId", id},
                {"ignore", ignore},
                {"actionMode", mode},
                {"targetLanguage", language},
                {"instruction", instruction}};
  };
  struct Case {
    const char* name;
    // The braces decide the JSON shape: one name and value pair makes an object, while one whole
    // rule in braces makes a list holding that rule.
    Json list;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"a full list", Json{rule("gedit", false, "both", "de", "Shorter"), rule("kitty", true)}, ""},
      {"not a list", Json{{"appId", "a"}}, "Application rules must be a list"},
      {"a member missing", Json{{{"appId", "a"}, {"ignore", true}}},
       "Each rule needs appId, ignore, actionMode, targetLanguage and instruction"},
      {"ignore not a flag", Json{rule("a", "yes")},
       "Each rule needs appId, ignore, actionMode, targetLanguage and instruction"},
      {"an empty id", Json{rule("  ")}, "A rule has no application id"},
      {"a control character", Json{rule("a\nb")},
       "An application id is longer than 200 bytes or holds control characters"},
      {"an unknown mode", Json{rule("a", false, "shout")}, "Unknown mode \"shout\" for a"},
      {"two rules for one id, in two cases", Json{rule("Gedit"), rule("gedit")}, "Two rules are for \"gedit\""},
  };
  for (const Case& c : cases) {
    const auto read = app_rules_from_json(c.list);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.name << ": " << read.error();
      // An accepted list must come back equal, which also shows that its order and the ids'
      // spelling are kept.
      EXPECT_EQ(app_rules_to_json(*read), c.list) << c.name;
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_EQ(read.error(), c.error) << c.name;
    }
  }
  Json many = Json::array();
  // The loop includes the limit itself, so with a limit of 100 it makes 101 rules. Their ids
  // differ, which leaves the count as the only reason to refuse them.
  for (int i = 0; i <= static_cast<int>(kMaxAppRules); ++i) many.push_back(rule("app" + std::to_string(i)));
  EXPECT_EQ(app_rules_from_json(many).error(), "At most 100 rules");
  // The id is stored without the spaces around it, so "  gedit " is kept as "gedit".
  EXPECT_EQ(app_rules_from_json(Json{rule("  gedit ")})->front().app_id, "gedit");
}

}  // namespace
}  // namespace velto::settings
