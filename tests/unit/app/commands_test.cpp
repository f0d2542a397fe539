/*
 * Tests the way of a command from a page's call to its answer: the shell's invoke passes window
 * label, name and JSON arguments to the registry's handler, which decodes the arguments, runs the
 * command and hands back JSON or an error text. The fixture joins a headless shell to a Core, and
 * its call helper speaks as the main window. Decoding, encoding and threading are shown with
 * commands the tests register themselves; the settings and token tests first register the core
 * commands, and the settings test also needs a temporary data home.
 */
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/core_commands.hpp"
#include "app/startup.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "settings/settings.hpp"
#include "support/temp_data_home.hpp"

namespace velto {
namespace {

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    shell.set_command_handler(core.commands().handler());
    core.events().attach_shell(&shell);
  }
  std::expected<Json, std::string> call(const std::string& name, const Json& args = Json::object()) {
    return shell.invoke("main", name, args);
  }

  // The core is built from the shell and the desktop, so they come before it and are destroyed
  // after it.
  HeadlessShell shell;
  NoDesktop desktop;
  Core core{shell, desktop, system_clock()};
};

// A probe command with one argument of each supported kind; it answers what it decoded.
void add_probe(CommandRegistry& registry, std::atomic<int>& runs) {
  registry.add_sync(
      "probe",
      params(arg<std::string>("text"), arg<std::uint16_t>("port"), arg<bool>("flag"), arg<double>("height"),
             optional_arg<std::string>("mode"), optional_arg<std::int8_t>("small")),
      [&runs](const CommandCall&, std::string text, std::uint16_t port, bool flag, double height,
              std::optional<std::string> mode, std::optional<std::int8_t> small) {
        // Counts the runs, so a test can tell a call refused while decoding from one that reached
        // the behaviour.
        ++runs;
        return Json{{"text", text},
                    {"port", port},
                    {"flag", flag},
                    {"height", height},
                    {"mode", mode ? Json(*mode) : Json()},
                    {"small", small ? Json(*small) : Json()}};
      });
}

struct DecodeCase {
  const char* name;
  // Laid over a valid set of arguments; the value "<absent>" takes the key out, because null is a
  // case of its own.
  Json args;
  std::string error;  // empty: the call succeeds
};

class ArgumentDecoding : public CommandsTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(ArgumentDecoding, DecodesByKeyTypeAndRangeBeforeTheBehaviourRuns) {
  std::atomic<int> runs = 0;
  add_probe(core.commands(), runs);
  // A case changes only the keys it names: {"port": 70000} leaves text, flag and height valid, so
  // the error can come from the port alone.
  Json args = {{"text", "hi"}, {"port", 53000}, {"flag", true}, {"height", 12.5}};
  for (const auto& [key, value] : GetParam().args.items()) {
    if (value.is_string() && value.get<std::string>() == "<absent>") {
      args.erase(key);
    } else {
      args[key] = value;
    }
  }
  const auto result = call("probe", args);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(runs, 1);
  } else {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GetParam().error);
    EXPECT_EQ(runs, 0);
  }
}

// The numbers sit at the edges of the types: 0 and 65535 pass for the port, -128 passes and -129
// fails for the small one. A plain cast would let two of the refused values through: 70000 cut to
// 16 bits is 4464, and the largest 64-bit unsigned number read as signed is -1. Null counts as a
// missing key, so it is refused for a required argument and accepted for an optional one. When two
// keys are bad, the error names the one declared first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"all_valid", Json::object(), ""},
        DecodeCase{"optional_null", {{"mode", nullptr}, {"small", nullptr}}, ""},
        DecodeCase{"optional_given", {{"mode", "both"}, {"small", -128}}, ""},
        DecodeCase{"port_bounds", {{"port", 65535}}, ""}, DecodeCase{"port_zero", {{"port", 0}}, ""},
        DecodeCase{"integer_height", {{"height", 400}}, ""},
        DecodeCase{
            "missing_text", {{"text", "<absent>"}}, "Invalid arguments for command probe: missing required key 'text'"},
        DecodeCase{
            "null_required", {{"text", nullptr}}, "Invalid arguments for command probe: missing required key 'text'"},
        DecodeCase{"number_for_text", {{"text", 5}}, "Invalid arguments for command probe: 'text' must be a string"},
        DecodeCase{
            "string_for_flag", {{"flag", "true"}}, "Invalid arguments for command probe: 'flag' must be true or false"},
        DecodeCase{"port_too_big",
                   {{"port", 70000}},
                   "Invalid arguments for command probe: 'port' must be an integer from 0 to 65535"},
        DecodeCase{"port_negative",
                   {{"port", -1}},
                   "Invalid arguments for command probe: 'port' must be an integer from 0 to 65535"},
        DecodeCase{"port_fraction",
                   {{"port", 53000.5}},
                   "Invalid arguments for command probe: 'port' must be an integer from 0 to 65535"},
        DecodeCase{
            "port_string", {{"port", "53000"}}, "Invalid arguments for command probe: 'port' must be an integer"},
        DecodeCase{"small_below_range",
                   {{"small", -129}},
                   "Invalid arguments for command probe: 'small' must be an integer from -128 to 127"},
        DecodeCase{"small_far_above_range",
                   {{"small", std::numeric_limits<std::uint64_t>::max()}},
                   "Invalid arguments for command probe: 'small' must be an integer from -128 to 127"},
        DecodeCase{
            "string_for_height", {{"height", "1"}}, "Invalid arguments for command probe: 'height' must be a number"},
        DecodeCase{
            "optional_wrong_type", {{"mode", false}}, "Invalid arguments for command probe: 'mode' must be a string"},
        DecodeCase{"first_bad_key_wins",
                   {{"text", 1}, {"port", 70000}},
                   "Invalid arguments for command probe: 'text' must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Names are matched with their case: one capital makes a known command unknown. The second call
// names a real command, so the refusal is about the array.
TEST_F(CommandsTest, UnknownNamesAndNonObjectArgumentsAreRefused) {
  register_core_commands(core.commands());
  EXPECT_EQ(call("Get_target_language").error(), unknown_command_error("Get_target_language"));
  EXPECT_EQ(call("get_target_language", Json::array({"x"})).error(),
            "Invalid arguments for command get_target_language: arguments must be a JSON object");
}

TEST_F(CommandsTest, ResultsAreEncodedWithSortedKeysAndErrorsPassThrough) {
  core.commands().add_sync("bounds", params(), [](const CommandCall&) {
    Json answer = Json::object();
    // Set in the opposite order to the expected text, where direction comes first.
    answer["maxHeight"] = 300;
    answer["direction"] = "below";
    return answer;
  });
  core.commands().add_sync("failing", params(), [](const CommandCall&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string("Failed to write settings file: Read-only file system"));
  });
  // A command that returns nothing answers null.
  core.commands().add_sync("nothing", params(), [](const CommandCall&) {});
  EXPECT_EQ(call("bounds")->dump(), R"({"direction":"below","maxHeight":300})");
  EXPECT_EQ(call("failing").error(), "Failed to write settings file: Read-only file system");
  EXPECT_EQ(*call("nothing"), Json(nullptr));
}

TEST_F(CommandsTest, SyncCommandsRunOnTheCallingThreadAsyncOnesOffIt) {
  const auto caller = std::this_thread::get_id();
  std::thread::id sync_thread, async_thread;
  core.commands().add_sync("where_sync", params(), [&](const CommandCall& c) {
    sync_thread = std::this_thread::get_id();
    return c.window_label;
  });
  core.commands().add_async("where_async", params(), [&](const CommandCall& c) {
    async_thread = std::this_thread::get_id();
    return c.window_label;
  });
  // invoke returns with the answer, so both thread ids are written before they are compared.
  EXPECT_EQ(*call("where_sync"), "main");
  EXPECT_EQ(*shell.invoke("inline-preview", "where_async", Json::object()), "inline-preview");
  EXPECT_EQ(sync_thread, caller);
  EXPECT_NE(async_thread, caller);
}

TEST_F(CommandsTest, AsyncDispatchReturnsBeforeTheTaskEnds) {
  std::atomic<bool> release = false;
  // Spins until released, so a dispatch that ran the task itself would hang here instead of
  // returning.
  core.commands().add_async("slow", params(), [&](const CommandCall&) {
    while (!release) std::this_thread::yield();
    return 1;
  });
  std::atomic<bool> answered = false;
  core.commands().dispatch("main", "slow", Json::object(), [&](auto) { answered = true; });
  EXPECT_FALSE(answered);
  release = true;
  // The task uses locals by reference, so it must end before they go out of scope; only then is
  // the answer certain too.
  core.tasks().wait_idle();
  EXPECT_TRUE(answered);
}

TEST_F(CommandsTest, SettingsCommandsUseTheTableKeys) {
  // In place before the first settings call, so the settings come from an empty directory and the
  // language starts as "en".
  velto::testing::TempDataHome home;
  register_core_commands(core.commands());
  const auto wrong_key = call("set_target_language", {{"targetLanguage", "de"}});
  EXPECT_EQ(wrong_key.error(), "Invalid arguments for command set_target_language: missing required key 'language'");
  EXPECT_EQ(*call("get_target_language"), "en");

  struct Pair {
    const char* setter;
    const char* key;
    Json value;
    const char* getter;
  };
  for (const Pair& p : {Pair{"set_target_language", "language", "de", "get_target_language"},
                        Pair{"set_output_mode", "mode", "append", "get_output_mode"},
                        Pair{"set_action_mode", "mode", "both", "get_action_mode"},
                        Pair{"set_rewrite_style", "style", "casual", "get_rewrite_style"},
                        Pair{"set_onboarding_complete", "complete", true, "is_onboarding_complete"},
                        Pair{"set_read_keyboard_devices", "enabled", true, "get_read_keyboard_devices"}}) {
    EXPECT_EQ(*call(p.setter, {{p.key, p.value}}), Json(nullptr)) << p.setter;
    EXPECT_EQ(*call(p.getter), p.value) << p.getter;
  }
  // A string is no boolean: the call is refused and the true stored by the loop stays.
  EXPECT_FALSE(call("set_onboarding_complete", {{"complete", "yes"}}).has_value());
  EXPECT_EQ(*call("is_onboarding_complete"), true);
}

TEST_F(CommandsTest, TokenCommands) {
  register_core_commands(core.commands());
  EXPECT_EQ(*call("clear_auth_token"), Json(nullptr));
  EXPECT_EQ(*call("get_auth_status"), false);
  // An empty token still counts as signed in: the status tells that a token is set, not what it
  // holds.
  EXPECT_EQ(*call("set_auth_token", {{"token", ""}}), Json(nullptr));
  EXPECT_EQ(*call("get_auth_status"), true);
  EXPECT_EQ(*call("clear_auth_token"), Json(nullptr));
  EXPECT_EQ(*call("get_auth_status"), false);
  EXPECT_FALSE(call("set_auth_token", {{"token", 12}}).has_value());
}

}  // namespace
}  // namespace velto
