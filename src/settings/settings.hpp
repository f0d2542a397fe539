#pragma once
// The user's preferences: a JSON file in the user's data directory and
// the store's cached copy behind a reader-writer lock. Every part of the
// program reads them through one getter per field of the store `App` hands on
// and changes them through one setter per field; a setter rewrites the whole
// file. Values are not validated: any text given to a setter is stored and
// returned verbatim.
#include <expected>
#include <optional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velto::settings {

// A named instruction the user keeps ("Shorter", "Fix grammar only", their
// own): the name the panel and Settings show, the text the service follows.
struct Instruction {
  std::string name;
  std::string text;

  bool operator==(const Instruction&) const = default;
};
// The instructions a new user starts with.
std::vector<Instruction> default_instructions();

// What the user chose for one application, named by its id (WM_CLASS on
// X11, app_id on Wayland; matched without regard to case): the double tap
// ignored there, or the defaults a transformation started there takes.
struct AppRule {
  std::string app_id;
  bool ignore = false;
  std::string action_mode;      // empty: the settings' action mode
  std::string target_language;  // empty: the settings' target language
  // nullopt: the settings' default instruction; empty: none; else its name.
  std::optional<std::string> instruction;

  bool operator==(const AppRule&) const = default;
};

std::string default_action_mode();    // "translate"
std::string default_output_mode();    // "replace"
std::string default_rewrite_style();  // "professional"

struct Settings {
  std::string target_language = "en";
  std::string output_mode = default_output_mode();
  std::string action_mode = default_action_mode();
  std::string rewrite_style = default_rewrite_style();
  bool onboarding_complete = false;
  // On Wayland: read the double tap of Alt from the keyboards themselves
  // (/dev/input, for users of the input group). Off unless the user opts in;
  // read at start.
  bool read_keyboard_devices = false;
  // The user's instructions, in the order Tab cycles them on the panel, and
  // the name of the one a transformation starts with (empty: none).
  std::vector<Instruction> instructions = default_instructions();
  std::string default_instruction;
  // The user's rules per application, and the built-in rules (password
  // managers ignored, settings/app_rules.hpp) the user turned off, by key.
  std::vector<AppRule> app_rules;
  std::vector<std::string> builtin_rules_off;
  // The service the user chose in Settings; empty: none (the administrator's
  // or the built-in one). Its key is a secret, kept apart (secrets.hpp).
  std::string service_base_url;
  // Keep the accepted transformations in the history file (history.hpp).
  // Off unless the user turns it on; turning it off keeps what is there.
  bool history_enabled = false;

  bool operator==(const Settings&) const = default;
};

// <data home>/com.tryvelto.velto, with "." as the data home when none can be
// determined. Creates the directory (errors ignored: the next write reports
// them).
std::string get_data_directory();
// <data directory>/settings.json
std::string get_settings_path();

// The file's text: the members in field order, two-space indent (each
// instruction and each application rule an object on a line of its own), no newline after the closing
// brace, non-ASCII text as UTF-8.
// Error: "Failed to serialize settings: {error}" (text that is not UTF-8).
std::expected<std::string, std::string> serialize_settings(const Settings& settings);
// nullopt for an unreadable text: malformed JSON, not an object, no
// target_language, a known member of the wrong type or given twice. A member
// missing (a file of an earlier version) keeps its default.
std::optional<Settings> parse_settings(std::string_view text);

// The settings file and its cached copy. Threads meet here: the cache is
// held only for a copy or a replacement, never during file input or output.
class SettingsStore {
 public:
  // Reads the file into the cache (the defaults when it is absent or
  // unreadable); never fails and never writes.
  Settings load_settings();
  // Writes the file (atomically) and then replaces the cache. Errors:
  // "Failed to serialize settings: {error}", "Failed to write settings file:
  // {error}"; on error the cache keeps the previous record.
  std::expected<void, std::string> save_settings(const Settings& settings);

  std::string get_target_language();
  std::string get_output_mode();
  std::string get_action_mode();
  std::string get_rewrite_style();
  bool is_onboarding_complete();
  bool reads_keyboard_devices();
  std::vector<Instruction> get_instructions();
  std::string get_default_instruction();
  std::vector<AppRule> get_app_rules();
  std::vector<std::string> get_builtin_rules_off();
  std::string get_service_base_url();
  bool is_history_enabled();

  std::expected<void, std::string> set_target_language(std::string value);
  std::expected<void, std::string> set_output_mode(std::string value);
  std::expected<void, std::string> set_action_mode(std::string value);
  std::expected<void, std::string> set_rewrite_style(std::string value);
  // Unlike the other setters, kept in the cache even when the file cannot be
  // written (the error is still returned): onboarding is not asked again in
  // this run, and the next successful write stores the flag.
  std::expected<void, std::string> set_onboarding_complete(bool value);
  std::expected<void, std::string> set_read_keyboard_devices(bool value);
  std::expected<void, std::string> set_instructions(std::vector<Instruction> value);
  std::expected<void, std::string> set_default_instruction(std::string value);
  std::expected<void, std::string> set_app_rules(std::vector<AppRule> value);
  std::expected<void, std::string> set_builtin_rules_off(std::vector<std::string> value);
  std::expected<void, std::string> set_service_base_url(std::string value);
  std::expected<void, std::string> set_history_enabled(bool value);

  // Empties the cache so the next getter reads the file again (hosts that
  // switch the data directory, tests).
  void reset_cache();

 private:
  template <typename Field>
  Field read_field(Field Settings::*field);
  template <typename Field>
  std::expected<void, std::string> write_field(Field Settings::*field, Field value);
  Settings cached_or_loaded();
  void store_in_cache(const Settings& settings);

  std::shared_mutex SETTINGS_LOCK;
  std::optional<Settings> SETTINGS;
};

}  // namespace velto::settings
