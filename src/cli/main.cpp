// velto-cli: the core of Velto on the command line, without windows or a
// desktop. It runs the same commands as the program, against the same
// settings file, and prints every emitted event and every outcome as one JSON
// object per line:
//   {"event": NAME, "payload": VALUE}   when an event is emitted
//   {"result": VALUE} / {"error": TEXT} when a command ends
// Exit status: 0, or 1 when the last command failed, 2 for a usage error.
// The service is the program's: the user's choice in Settings, else the
// administrator's file, else the built-in one; --service-url and --api-key
// choose another for one run.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core_commands.hpp"
#include "app/service_commands.hpp"
#include "app/startup.hpp"
#include "base/log_line.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "translator/service_address.hpp"
#include "translator/service_client.hpp"
#include "translator/service_selection.hpp"
#include "velto/names.hpp"

namespace {

using velto::Json;
namespace command = velto::command;

constexpr const char* kUsage =
    "Usage: velto-cli [--service-url URL] [--api-key KEY] COMMAND [JSON_ARGS]\n"
    "       velto-cli [--service-url URL] [--api-key KEY] -\n"
    "\n"
    "Runs one Velto command (JSON_ARGS: an object of named arguments, default {}),\n"
    "or, with -, one command per line of standard input: {\"cmd\": NAME, \"args\": {...}},\n"
    "all in one process (the access token lives in memory only, so a script can\n"
    "set_auth_token and then translate). Prints one JSON object per line: each event\n"
    "as {\"event\": NAME, \"payload\": VALUE}, each outcome as {\"result\": VALUE} or\n"
    "{\"error\": TEXT}. Exit status 1 when the last command failed, 2 for usage errors.\n"
    "\n"
    "  --service-url URL  the service for this run (https://, or http:// on this machine); without\n"
    "                     --api-key, only the address already in use (its key goes with it)\n"
    "  --api-key KEY      the API key for this run, with --service-url's address or the one in use\n"
    "Default: the service chosen in Settings, else the one in /etc/velto/velto.json\n"
    "($VELTO_SYSTEM_CONFIG), else the built-in one (get_service tells which).\n"
    "\n"
    "Commands: get_/set_target_language, get_/set_output_mode, get_/set_action_mode,\n"
    "get_/set_rewrite_style, is_/set_onboarding_complete, get_/set_read_keyboard_devices,\n"
    "get_/set_instructions, get_/set_default_instruction, get_/set_app_rules,\n"
    "get_builtin_app_rules, set_builtin_app_rule, get_/set_service, check_service,\n"
    "set_auth_token, clear_auth_token, get_auth_status, translate, translate_sync,\n"
    "oauth_get_port, oauth_await_callback. Settings are read from and written to the\n"
    "program's own settings file.\n";

// Commands of the program that act on windows or the desktop.
const std::set<std::string, std::less<>> kDesktopCommands = {command::paste_to_app,
                                                             command::show_magic_bar,
                                                             command::hide_magic_bar,
                                                             command::show_settings_window,
                                                             command::install_update,
                                                             command::show_onboarding_preview,
                                                             command::hide_onboarding_preview,
                                                             command::open_permission_settings,
                                                             command::check_permissions,
                                                             command::get_panel_config,
                                                             command::update_card_bounds,
                                                             command::get_settings_shortcut,
                                                             command::get_inline_instruction,
                                                             command::list_open_apps};

std::mutex output_mutex;

void print_line(const Json& object) {
  const std::string line = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "velto-cli: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// What --service-url and --api-key gave; either may be missing.
struct ServiceFlags {
  std::optional<std::string> base_url;
  std::optional<std::string> api_key;
};

class CliHost {
 public:
  CliHost() : core_(shell_, desktop_, velto::system_clock()) {
    velto::register_core_commands(core_.commands());
    shell_.set_command_handler(core_.commands().handler());
    core_.events().attach_shell(&shell_);
    core_.events().set_observer([](const std::string& event, const Json& payload) {
      print_line({{"event", event}, {"payload", payload}});
    });
  }

  // Chooses the service as the program does, then applies this run's flags.
  // The error is a usage error.
  std::expected<void, std::string> choose_service(const ServiceFlags& flags) {
    namespace translator = velto::translator;
    velto::App& app = core_.app();
    const std::string path = translator::system_service_file();
    app.service_selection.set_system_offer(translator::read_service_file(path), path);
    const translator::ChosenService usual = velto::apply_service_choice(app);
    if (flags.base_url || flags.api_key) {
      translator::ServiceOffer run{flags.base_url.value_or(usual.endpoint.base_url), flags.api_key.value_or(""), ""};
      auto address = translator::check_service_address(run.base_url);
      if (!address) return std::unexpected("--service-url: " + address.error());
      if (!flags.api_key) {
        // A key only goes with the address it was given for.
        if (*address != usual.endpoint.base_url)
          return std::unexpected("--service-url " + *address + " needs --api-key (the key of that service)");
        run.api_key = usual.endpoint.api_key;
      }
      auto key = translator::check_service_key(run.api_key);
      if (!key) return std::unexpected("--api-key: " + key.error());
      app.service_selection.set_this_run_offer(run);
    }
    const translator::ChosenService chosen = velto::apply_service_choice(app);
    for (const std::string& reason : chosen.set_aside) std::fprintf(stderr, "velto-cli: %s\n", reason.c_str());
    return {};
  }

  // Runs one command and prints its outcome; true when it succeeded.
  bool run(const std::string& command, const Json& args) {
    std::expected<Json, std::string> outcome;
    if (kDesktopCommands.contains(command)) {
      outcome = std::unexpected(command + " needs the desktop program: velto-cli has no windows or desktop");
    } else {
      outcome = shell_.invoke("velto-cli", command, args, std::chrono::hours(24 * 365));
    }
    if (outcome) {
      print_line({{"result", *outcome}});
      return true;
    }
    print_line({{"error", outcome.error()}});
    return false;
  }

 private:
  velto::HeadlessShell shell_;
  velto::NoDesktop desktop_;
  velto::Core core_;
};

// One command per input line; gives whether the last one succeeded.
bool run_lines(CliHost& host) {
  bool last_ok = true;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const Json input = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    const bool well_formed = !input.is_discarded() && input.is_object() && input.contains("cmd") &&
                             input["cmd"].is_string() &&
                             (!input.contains("args") || input["args"].is_object() || input["args"].is_null());
    if (!well_formed) {
      print_line({{"error", "Invalid input line: expected {\"cmd\": NAME, \"args\": {...}}"}});
      last_ok = false;
      continue;
    }
    last_ok = host.run(input["cmd"].get<std::string>(), input.value("args", Json::object()));
  }
  return last_ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output carries the JSON lines alone.
  velto::log_progress_to_stderr();
  std::vector<std::string_view> positional;
  ServiceFlags flags;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--service-url" || arg == "--api-key") {
      if (i + 1 >= argc) return usage_error(std::string(arg) + " needs a value");
      (arg == "--service-url" ? flags.base_url : flags.api_key) = argv[++i];
      continue;
    }
    if (arg.starts_with("--")) return usage_error("unknown option " + std::string(arg));
    positional.push_back(arg);
  }
  if (positional.empty()) return usage_error("no command given");
  if (positional.size() > 2) return usage_error("too many arguments");
  if (positional[0] == "-" && positional.size() > 1) return usage_error("- takes no JSON_ARGS");

  Json args = Json::object();
  if (positional.size() == 2) {
    args = Json::parse(positional[1], nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded() || !args.is_object()) return usage_error("JSON_ARGS must be a JSON object");
  }
  CliHost host;
  if (auto chosen = host.choose_service(flags); !chosen) return usage_error(chosen.error());
  const bool ok = positional[0] == "-" ? run_lines(host) : host.run(std::string(positional[0]), args);
  std::fflush(stdout);
  // A sign-in wait that was never answered must not hold the exit.
  std::_Exit(ok ? 0 : 1);
}
