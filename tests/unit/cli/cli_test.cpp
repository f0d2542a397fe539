// velto-cli as a black box: the built program run with arguments and input.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/scripted_server.hpp"
#include "support/temp_data_home.hpp"

namespace {

using Json = nlohmann::json;
using velto::testing::ScriptedResponse;
using velto::testing::ScriptedServer;

struct Run {
  int status = -1;
  std::vector<Json> lines;
};

// Runs velto-cli with the arguments (shell-quoted by the caller) and the
// given standard input; the settings file lives in the test's data home.
Run velto_cli(const std::string& arguments, const std::string& input = "") {
  const std::string input_file = std::string(std::getenv("XDG_DATA_HOME")) + "/cli-input";
  std::ofstream(input_file) << input;
  const std::string command =
      std::string(VELTO_BINARY_DIR) + "/src/velto-cli " + arguments + " < " + input_file + " 2>/dev/null";
  Run run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string output;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  size_t start = 0;
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    run.lines.push_back(Json::parse(output.substr(start, end - start), nullptr, false));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return run;
}

TEST(VeltoCli, OneCommandPrintsItsResultAndUsesTheSettingsFile) {
  velto::testing::TempDataHome home;
  auto run = velto_cli("set_target_language '{\"language\":\"de\"}'");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"result", nullptr}}}));
  EXPECT_NE(home.read_settings_file().find("\"target_language\": \"de\""), std::string::npos);
  run = velto_cli("get_target_language");
  EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"result", "de"}}}));
}

TEST(VeltoCli, FailuresAndUsageErrorsHaveTheirExitStatus) {
  velto::testing::TempDataHome home;
  struct Case {
    std::string arguments;
    int status;
    std::string error;  // the printed error line, when there is one
  };
  for (const Case& c : {
           Case{"set_target_language '{\"targetLanguage\":\"de\"}'", 1,
                "Invalid arguments for command set_target_language: missing required key 'language'"},
           Case{"no_such_command", 1, "Unknown command: no_such_command"},
           Case{"paste_to_app '{\"text\":\"x\"}'", 1,
                "paste_to_app needs the desktop program: velto-cli has no windows or desktop"},
           Case{"", 2, ""},
           Case{"get_target_language '[1]'", 2, ""},
           Case{"get_target_language '{'", 2, ""},
           Case{"--service-url", 2, ""},
           Case{"--bogus get_target_language", 2, ""},
       }) {
    const auto run = velto_cli(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    if (!c.error.empty()) {
      EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"error", c.error}}})) << c.arguments;
    }
  }
}

TEST(VeltoCli, ScriptSignsInThenTranslatesAgainstTheGivenService) {
  velto::testing::TempDataHome home;
  ScriptedServer server;
  server.add_response(ScriptedResponse::stream(
      {"event: response.output_text.delta\n", "data: {\"delta\":\"Hel\"}\n", "data: {\"delta\":\"lo\"}\n"}));
  const std::string script =
      "{\"cmd\": \"set_onboarding_complete\", \"args\": {\"complete\": true}}\n"
      "{\"cmd\": \"set_auth_token\", \"args\": {\"token\": \"user-jwt\"}}\n"
      "\n"
      "{\"cmd\": \"translate\", \"args\": {\"text\": \"Hallo\", \"targetLanguage\": \"en\"}}\n";
  const auto run = velto_cli("--service-url " + server.base_url() + " --api-key cli-key -", script);
  EXPECT_EQ(run.status, 0);
  const std::vector<Json> expected = {
      {{"result", nullptr}},
      {{"result", nullptr}},
      {{"event", "translation-chunk"}, {"payload", "Hel"}},
      {{"event", "translation-chunk"}, {"payload", "lo"}},
      {{"event", "translation-complete"}, {"payload", nullptr}},
      {{"result", "Hello"}},
  };
  EXPECT_EQ(run.lines, expected);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/functions/v1/translate");
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer user-jwt");
  EXPECT_EQ(server.requests()[0].header("apikey"), "cli-key");
}

TEST(VeltoCli, ScriptExitStatusFollowsTheLastCommand) {
  velto::testing::TempDataHome home;
  auto run = velto_cli("-", "{\"cmd\": \"nope\"}\n{\"cmd\": \"get_auth_status\"}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines.back(), (Json{{"result", false}}));
  run = velto_cli("-", "{\"cmd\": \"get_auth_status\"}\nnot json\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.lines.back().contains("error"));
}

// The same files as the program: the administrator's service, then the
// user's choice over it; this run's flags over both.
TEST(VeltoCli, UsesTheServiceTheProgramWouldAndFlagsOnlyForTheRun) {
  velto::testing::TempDataHome home;
  ScriptedServer corp;
  ScriptedServer mine;
  for (ScriptedServer* server : {&corp, &mine})
    server->add_response(
        ScriptedResponse::stream({"event: response.output_text.delta\n", "data: {\"delta\":\"ok\"}\n"}));
  home.write_system_file("{\"serviceBaseUrl\": \"" + corp.base_url() + "\", \"serviceApiKey\": \"corp-key\"}");

  auto run = velto_cli("get_service");
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0]["result"]["source"], "system");
  EXPECT_EQ(run.lines[0]["result"]["baseUrl"], corp.base_url());
  run = velto_cli("translate_sync '{\"text\": \"hola\"}'");
  EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"result", "ok"}}}));
  ASSERT_EQ(corp.requests().size(), 1u);
  EXPECT_EQ(corp.requests()[0].header("apikey"), "corp-key");

  run = velto_cli("set_service '{\"baseUrl\": \"" + mine.base_url() + "\", \"apiKey\": \"my-key\"}'");
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0]["event"], "service-changed");
  run = velto_cli("translate_sync '{\"text\": \"hola\"}'");
  EXPECT_EQ(run.lines, (std::vector<Json>{Json{{"result", "ok"}}}));
  ASSERT_EQ(mine.requests().size(), 1u);
  EXPECT_EQ(mine.requests()[0].header("apikey"), "my-key");

  // --api-key alone goes with the address in use; --service-url alone only
  // with that address, whose key it keeps.
  run = velto_cli("--api-key run-key translate_sync '{\"text\": \"hola\"}'");
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(mine.requests().size(), 2u);
  EXPECT_EQ(mine.requests()[1].header("apikey"), "run-key");
  run = velto_cli("--service-url " + mine.base_url() + "/ get_service");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.lines[0]["result"]["source"], "command-line");
  EXPECT_EQ(run.lines[0]["result"]["apiKey"], "my-key");
  for (const std::string& flags : {"--service-url " + corp.base_url(),
                                   std::string("--service-url http://10.0.0.1:80 "
                                               "--api-key k"),
                                   std::string("--service-url https://velto.example.com --api-key 'two words'")}) {
    EXPECT_EQ(velto_cli(flags + " get_service").status, 2) << flags;
  }
  EXPECT_EQ(corp.requests().size(), 1u);
}

}  // namespace
