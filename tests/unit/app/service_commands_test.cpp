/*
 * Tests which service the program uses, and what a change does to the key, the session, the files
 * and the pages. Commands go through the headless shell into a Core that shares its ProgramState
 * with the test, so a test can compare the answer with the state behind it. A service chosen by
 * the user comes before the administrator's, and that before the built-in one. The first group
 * changes the choice, the next starts the program twice over the same files, and the last lets
 * check_service talk to a scripted server, whose responses must stand in the order of the
 * requests.
 */
#include "app/service_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/core_commands.hpp"
#include "app/startup.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_data_home.hpp"
#include "translator/service_client.hpp"

namespace velto {
namespace {

using namespace std::chrono_literals;
using velto::testing::ScriptedResponse;
using velto::testing::ScriptedServer;
using velto::testing::TempDataHome;

const translator::ServiceEndpoint kBuiltIn{"http://127.0.0.1:54330", "built-in-key"};

// The core commands on the headless shell, with a built-in service of the
// test's own and every emitted event recorded.
class ServiceCommands : public ::testing::Test {
 protected:
  ServiceCommands() {
    // The selection holds what can be chosen, the service config what is in use; both are set so
    // that they agree before the first command.
    state.service_selection.set_built_in(kBuiltIn);
    state.service.set_service_config({kBuiltIn.base_url, kBuiltIn.api_key});
    register_core_commands(core.commands());
    shell.set_command_handler(core.commands().handler());
    core.events().attach_shell(&shell);
    core.events().set_observer([this](const std::string& event, const Json& payload) {
      // Commands may run off the test's thread, so recording an event and reading them in
      // changes() share a lock.
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    });
  }
  std::expected<Json, std::string> call(const std::string& name, const Json& args = Json::object()) {
    return shell.invoke("main", name, args, 20s);
  }
  std::vector<Json> changes() {
    std::lock_guard lock(mutex);
    std::vector<Json> payloads;
    for (const auto& [event, payload] : events)
      if (event == "service-changed") payloads.push_back(payload);
    return payloads;
  }
  std::string in_use() {
    return state.service.service_config().base_url + " " + state.service.service_config().api_key;
  }

  // Declared first so that the environment points into the temporary directory before the state
  // and the core are built, and until they are gone.
  TempDataHome home;
  HeadlessShell shell;
  NoDesktop desktop;
  ProgramState state;
  Core core{shell, desktop, system_clock(), state};
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
};

TEST_F(ServiceCommands, GetServiceTellsTheServiceInUseAndEverySource) {
  const Json answer = *call("get_service");
  // With no choice by the user and no offer from the administrator the entries stay in the answer,
  // with null for what is unset.
  EXPECT_EQ(answer, (Json{{"baseUrl", "http://127.0.0.1:54330"},
                          {"apiKey", "built-in-key"},
                          {"source", "built-in"},
                          {"user", nullptr},
                          {"system", {{"baseUrl", nullptr}, {"file", ""}}},
                          {"builtIn", {{"baseUrl", "http://127.0.0.1:54330"}}},
                          {"setAside", Json::array()}}));
}

TEST_F(ServiceCommands, ANewAddressIsStoredWithItsKeyAndSignsOut) {
  // Signed in beforehand, so that the loss of the token below shows the sign-out.
  state.tokens.set_token("token-of-the-old-service");
  // Both values are tidied before use: the host goes to lower case, the last slash is dropped, and
  // the key loses the space before it and the line break after it.
  const auto answer = call("set_service", {{"baseUrl", "https://Team.Example.com/"}, {"apiKey", " team-key\n"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["baseUrl"], "https://team.example.com");
  EXPECT_EQ((*answer)["source"], "user");
  EXPECT_EQ((*answer)["user"], (Json{{"baseUrl", "https://team.example.com"}, {"hasKey", true}}));
  EXPECT_EQ((*answer)["addressChanged"], true);
  EXPECT_EQ(in_use(), "https://team.example.com team-key");
  EXPECT_FALSE(state.tokens.get_token()) << "a token of the old service must not reach the new one";
  // One change gives one event, with the same payload as the answer.
  EXPECT_EQ(changes(), std::vector<Json>{*answer});

  // Stored: the address as a setting, the key in the owner-only secrets file.
  EXPECT_NE(home.read_settings_file().find("\"service_base_url\": \"https://team.example.com\""), std::string::npos);
  EXPECT_EQ(home.read_settings_file().find("team-key"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(home.secrets_file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A fresh run chooses it again from the files.
  ProgramState next;
  // This state shares only the files with the first one, so the address and key checked below can
  // have come from nowhere else.
  next.service_selection.set_built_in(kBuiltIn);
  HeadlessShell next_shell;
  Core next_core{next_shell, desktop, system_clock(), next};
  apply_service_choice(next_core.app());
  EXPECT_EQ(next.service.service_config().base_url, "https://team.example.com");
  EXPECT_EQ(next.service.service_config().api_key, "team-key");
}

TEST_F(ServiceCommands, TheSameAddressKeepsItsStoredKeyAndTheSession) {
  ASSERT_TRUE(call("set_service", {{"baseUrl", "https://team.example.com"}, {"apiKey", "team-key"}}));
  state.tokens.set_token("team-token");
  // No key is given, yet the address is the stored one, so its key is taken again and the session
  // stays.
  const auto kept = call("set_service", {{"baseUrl", "https://team.example.com"}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["addressChanged"], false);
  EXPECT_EQ(in_use(), "https://team.example.com team-key");
  EXPECT_EQ(state.tokens.get_token(), "team-token");

  // The session hangs on the address, not on the key: a new key leaves the token.
  const auto new_key = call("set_service", {{"baseUrl", "https://team.example.com"}, {"apiKey", "rotated-key"}});
  ASSERT_TRUE(new_key);
  EXPECT_EQ((*new_key)["apiKey"], "rotated-key");
  EXPECT_EQ(state.tokens.get_token(), "team-token");
  EXPECT_EQ(changes().size(), 3u) << "every change tells the pages, which rebuild their sign-in client";

  // The address in use, chosen without a key, keeps the key it has.
  ASSERT_TRUE(call("set_service", {{"baseUrl", ""}}));
  // The empty address above put the built-in service back in use. Naming that address without a
  // key takes over its key; the source turns to user although address and key stay the same.
  const auto same = call("set_service", {{"baseUrl", "http://127.0.0.1:54330"}});
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ((*same)["source"], "user");
  EXPECT_EQ(in_use(), "http://127.0.0.1:54330 built-in-key");
}

TEST_F(ServiceCommands, RefusedChoicesChangeNothing) {
  state.tokens.set_token("token");
  struct Case {
    Json args;
    std::string error;
  };
  // The first two carry a good key, so only the address can be at fault. The third leaves the key
  // out at an address with none stored, unlike a return to a known address, where the key may be
  // missing.
  for (const Case& c : {
           Case{{{"baseUrl", "http://192.168.1.5:54330"}, {"apiKey", "k"}},
                "http:// is only for a service on this machine (127.0.0.1, ::1 or localhost): use https://"},
           Case{{{"baseUrl", "https://ada:pw@team.example.com"}, {"apiKey", "k"}},
                "The address must not hold a user name or password (the part before @)"},
           Case{{{"baseUrl", "https://team.example.com"}}, "Give the service's API key"},
           Case{{{"baseUrl", "https://team.example.com"}, {"apiKey", "two words"}},
                "The API key must be one word of plain characters, without spaces or line breaks"},
       }) {
    const auto refused = call("set_service", c.args);
    ASSERT_FALSE(refused) << c.args.dump();
    EXPECT_EQ(refused.error(), c.error);
  }
  EXPECT_EQ(in_use(), "http://127.0.0.1:54330 built-in-key");
  EXPECT_EQ(state.tokens.get_token(), "token");
  EXPECT_TRUE(changes().empty());
  EXPECT_FALSE(std::filesystem::exists(home.secrets_file()));
}

TEST_F(ServiceCommands, DroppingTheChoiceGoesBackToTheAdministratorsService) {
  // Offered before the user's choice, so two services lie under it; dropping the choice must reach
  // this one, not the built-in.
  state.service_selection.set_system_offer({"https://velto.corp.example", "corp-key", ""}, "/etc/velto/velto.json");
  ASSERT_TRUE(call("set_service", {{"baseUrl", "https://team.example.com"}, {"apiKey", "team-key"}}));
  state.tokens.set_token("team-token");
  const auto dropped = call("set_service", {{"baseUrl", ""}});
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ((*dropped)["source"], "system");
  EXPECT_EQ((*dropped)["user"], nullptr);
  EXPECT_EQ((*dropped)["system"], (Json{{"baseUrl", "https://velto.corp.example"}, {"file", "/etc/velto/velto.json"}}));
  // The address moves from the team's to the corporate one, so this counts as a change and the
  // token goes, as with a new choice.
  EXPECT_EQ((*dropped)["addressChanged"], true);
  EXPECT_EQ(in_use(), "https://velto.corp.example corp-key");
  EXPECT_FALSE(state.tokens.get_token());
  EXPECT_FALSE(std::filesystem::exists(home.secrets_file()));
}

TEST_F(ServiceCommands, ATokenFromAServiceLeftBehindIsRefused) {
  ASSERT_TRUE(call("set_service", {{"baseUrl", "https://team.example.com"}, {"apiKey", "team-key"}}));
  // A sign-in begun with one service can end after the program has moved to another. The address
  // sent with the token is compared with the one in use, so the old token is not stored.
  const auto stale = call("set_auth_token", {{"token", "old"}, {"serviceBaseUrl", "http://127.0.0.1:54330"}});
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), "The token is from http://127.0.0.1:54330; the program now uses https://team.example.com");
  EXPECT_FALSE(state.tokens.get_token());
  ASSERT_TRUE(call("set_auth_token", {{"token", "new"}, {"serviceBaseUrl", "https://team.example.com"}}));
  EXPECT_EQ(state.tokens.get_token(), "new");
  ASSERT_TRUE(call("set_auth_token", {{"token", "unnamed"}}));  // velto-cli scripts name no service
  EXPECT_EQ(state.tokens.get_token(), "unnamed");
}

TEST(ServiceAtStart, TheProgramTakesTheAdministratorsFileAndTheUsersChoiceFirst) {
  TempDataHome home;
  // Written before start, which reads it; the last slash of the address is dropped here too.
  home.write_system_file(R"({"serviceBaseUrl": "https://velto.corp.example/", "serviceApiKey": "corp-key"})");
  NoDesktop desktop;
  {
    // The first run ends with this block, so the second one gets the user's choice from the files
    // alone.
    HeadlessShell shell;
    ProgramState state;
    auto core = start(shell, desktop, system_clock(), {},
                      StartOptions{.dotenv_path = "", .state = &state, .choose_service = true});
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ(state.service.service_config().base_url, "https://velto.corp.example");
    EXPECT_EQ(state.service.service_config().api_key, "corp-key");
    const Json answer = *shell.invoke("main", "get_service", Json::object());
    EXPECT_EQ(answer["source"], "system");
    EXPECT_EQ(answer["system"]["file"], home.system_file().string());
    // Plain http passes because localhost is this machine. This stores the choice the second run
    // must prefer to the administrator's file, which is still there.
    ASSERT_TRUE(shell.invoke("main", "set_service", {{"baseUrl", "http://localhost:8080"}, {"apiKey", "mine"}}));
  }
  HeadlessShell shell;
  ProgramState state;
  auto core = start(shell, desktop, system_clock(), {},
                    StartOptions{.dotenv_path = "", .state = &state, .choose_service = true});
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(state.service.service_config().base_url, "http://localhost:8080");
}

// Check against a scripted service: what answered at /health and at the
// sign-in settings, in plain words.
class CheckService : public ServiceCommands {
 protected:
  Json check(const Json& args) {
    const auto answer = call("check_service", args);
    // Not ASSERT, which needs a function returning void; on failure the caller gets JSON null in
    // place of a report.
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Json());
  }
  ScriptedServer server;
};

ScriptedResponse json_answer(int status, std::string reason, std::string body) {
  auto response = ScriptedResponse::status_with_body(status, std::move(reason), std::move(body));
  response.headers = {{"Content-Type", "application/json"}};
  return response;
}

TEST_F(CheckService, AWorkingServiceNamesItselfAndTakesTheKey) {
  server.add_response(json_answer(200, "OK",
                                  R"({"status":"ok","name":"velto-service","version":"0.2.2",)"
                                  R"("engine":"apertium","rewrite_engine":"openai"})"));
  server.add_response(json_answer(200, "OK", R"({"external":{"email":true,"google":true},"disable_signup":false})"));
  const Json report = check({{"baseUrl", server.base_url()}, {"apiKey", "its-key"}});
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["name"], "velto-service");
  EXPECT_EQ(report["version"], "0.2.2");
  // Put together from the reply: name, version, then engine and rewrite_engine as translation and
  // rewriting.
  EXPECT_EQ(report["health"]["text"], "velto-service 0.2.2 answered (translation: apertium, rewriting: openai)");
  EXPECT_EQ(report["signIn"], (Json{{"ok", true},
                                    {"text",
                                     "The API key is accepted; sign in with e-mail and password "
                                     "or Google"}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/health");
  EXPECT_EQ(requests[0].header("apikey"), "") << "the key goes only where it is needed";
  EXPECT_EQ(requests[1].target, "/auth/v1/settings");
  EXPECT_EQ(requests[1].header("apikey"), "its-key");
  // The key travels twice, as apikey and as bearer token, but only to the sign-in path.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer its-key");
  EXPECT_EQ(in_use(), "http://127.0.0.1:54330 built-in-key") << "a check changes nothing";
}

TEST_F(CheckService, RefusalsAndSilenceAreSaidPlainly) {
  struct Case {
    const char* name;
    // The server repeats its last response, so one answer here can serve both steps of the check.
    std::vector<ScriptedResponse> answers;
    std::string api_key;
    // The steps' texts, given the address of the case's own service.
    std::function<std::pair<std::string, std::string>(const std::string& at)> texts;
  };
  // The texts take what the reply offers: msg from the 401 body, error from the 503 body, and the
  // raw body where it is no JSON. The last case sends no key, so the sign-in step asks for one
  // instead of reporting a reply.
  const std::vector<Case> cases = {
      {"wrong_key",
       {json_answer(200, "OK", R"({"status":"ok"})"),
        json_answer(401, "Unauthorized", R"({"code":"invalid_api_key","msg":"Invalid API key"})")},
       "wrong",
       [](const std::string& at) {
         return std::pair{"A service answered at " + at + " (it gives no name)",
                          std::string("The service refused the API key: Invalid API key")};
       }},
      {"not_a_velto_service",
       {ScriptedResponse::status_with_body(404, "Not Found", "<html>nothing here</html>")},
       "k",
       [](const std::string& at) {
         return std::pair{at + "/health answered 404 Not Found: <html>nothing here</html>",
                          at + "/auth/v1/settings answered 404 Not Found: this service has no sign-in the program "
                               "knows"};
       }},
      {"failing_service_and_no_key",
       {json_answer(503, "Service Unavailable", R"({"error":"starting up"})")},
       "",
       [](const std::string& at) {
         return std::pair{at + "/health answered 503 Service Unavailable: starting up",
                          std::string("Give the service's API key to check its sign-in")};
       }},
  };
  for (const Case& c : cases) {
    ScriptedServer service;
    for (const auto& answer : c.answers) service.add_response(answer);
    const Json report = check({{"baseUrl", service.base_url()}, {"apiKey", c.api_key}});
    const auto [health, sign_in] = c.texts(service.base_url());
    EXPECT_EQ(report["ok"], false) << c.name;
    EXPECT_EQ(report["health"]["text"], health) << c.name;
    EXPECT_EQ(report["signIn"], (Json{{"ok", false}, {"text", sign_in}})) << c.name;
  }

  // Nothing listening at all.
  int port = 0;
  {
    // Gives a port that was free a moment ago; its server is gone at the end of the block, so a
    // connection finds no listener.
    ScriptedServer closed;
    port = closed.port();
  }
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(port);
  const Json report = check({{"baseUrl", nowhere}, {"apiKey", "k"}});
  // Only the beginning is compared, as the rest tells how the connection failed.
  EXPECT_TRUE(report["health"]["text"].get<std::string>().starts_with("Nothing answered at " + nowhere + ": "))
      << report["health"];
  EXPECT_EQ(call("check_service", {{"baseUrl", "http://velto.example.com"}}).error(),
            "http:// is only for a service on this machine (127.0.0.1, ::1 or localhost): use https://");
}

TEST_F(CheckService, AHostedAuthServiceNamesItselfUnderItsOwnPath) {
  // The 404 at /health leads to a second try at /auth/v1/health. That makes three requests, the
  // third for the sign-in settings, and the script needs an answer for each.
  server.add_response(ScriptedResponse::status_with_body(404, "Not Found", R"({"message":"no Route matched"})"));
  server.add_response(json_answer(200, "OK", R"({"version":"v2.170.0","name":"GoTrue","description":"..."})"));
  server.add_response(json_answer(200, "OK", R"({"external":{"email":true,"google":false}})"));
  const Json report = check({{"baseUrl", server.base_url()}, {"apiKey", "anon"}});
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["health"]["text"], "GoTrue v2.170.0 answered");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/auth/v1/health");
}

TEST_F(CheckService, WithoutAnAddressItChecksTheServiceInUseWithItsKey) {
  // Only the config in use is replaced, not the user's choice: the check must take address and key
  // from there.
  state.service.set_service_config({server.base_url(), "in-use-key"});
  server.add_response(json_answer(200, "OK", R"({"status":"ok","name":"velto-service","version":"0.2.2"})"));
  server.add_response(json_answer(200, "OK", R"({"external":{"email":true}})"));
  const Json report = check(Json::object());
  EXPECT_EQ(report["baseUrl"], server.base_url());
  EXPECT_EQ(report["signIn"]["text"], "The API key is accepted; sign in with e-mail and password");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].header("apikey"), "in-use-key");
}

}  // namespace
}  // namespace velto
