/*
 * Runs the translation client, and the commands built on it, against a scripted local HTTP server
 * and checks both the requests sent and the results returned. ServiceTest points the client at the
 * server; a test queues a reply, makes a call, then inspects the recorded requests or the
 * collected pieces. TransformCommandsTest adds a headless shell and a Core over the same state, so
 * the calls pass through named commands and their events can be logged. A reply has to be queued
 * before the call that is to receive it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "app/core_commands.hpp"
#include "app/program_state.hpp"
#include "app/startup.hpp"
#include "auth/token_store.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/no_desktop.hpp"
#include "settings/settings.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_data_home.hpp"
#include "translator/service_client.hpp"
#include "translator/transform.hpp"

namespace velto::translator {
namespace {

using namespace std::chrono_literals;
using velto::testing::ScriptedResponse;
using velto::testing::ScriptedServer;

// Goes out as the apikey header, and also as the bearer value until onboarding is complete.
constexpr const char* kApiKey = "test-anon-key";

// One server-sent event, ended by the blank line, in the form used here for translation replies.
// The text is pasted into the JSON unescaped, so it must hold no quotes, backslashes or line
// breaks.
std::string delta_line(const std::string& text) {
  return "event: response.output_text.delta\ndata: {\"delta\":\"" + text + "\"}\n\n";
}
// The other reply form, used here for rewrites: no event line, and the text sits under choices. It
// is unescaped as well.
std::string content_line(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// Events the bus emitted, in order.
struct EventLog {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;

  // The observer keeps a pointer to this log, so the log must not be destroyed while the bus still
  // emits.
  void attach(EventBus& bus) {
    bus.set_observer([this](const std::string& event, const Json& payload) {
      std::lock_guard lock(mutex);
      events.emplace_back(event, payload);
    });
  }
};

// The client with its own settings and token: every call reads the
// credentials as the program does when a request starts.
class ServiceTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the server already has its address. The 3s is
  // the time limit of a request; tests that need another one set the configuration again.
  ServiceTest() { state.service.set_service_config({server.base_url(), kApiKey, 3s}); }
  // A failed ASSERT leaves only this helper, not the test that called it.
  void finish_onboarding() { ASSERT_TRUE(state.settings.set_onboarding_complete(true).has_value()); }
  void set_service_config(ServiceConfig config) { state.service.set_service_config(std::move(config)); }
  Credentials who() { return current_credentials(state.settings, state.tokens); }

  // The quiet path: fetch returns the finished text and hands over no pieces.
  Result translate_sync(const std::string& text, const std::string& language) {
    return state.service.fetch(translation_request(text, language), who());
  }
  Result rewrite_sync(const std::string& text, const std::string& language, const std::string& mode,
                      const std::string& style) {
    return state.service.fetch(rewrite_request(text, language, mode, style), who());
  }
  // Streams, recording each piece and when it came.
  Result stream(const ServiceRequest& request) {
    // The callback runs once for each piece while the reply is still arriving; the returned result
    // is the whole text, trimmed.
    return state.service.stream(request, who(), [this](const std::string& piece) {
      pieces.push_back(piece);
      times.push_back(std::chrono::steady_clock::now());
    });
  }
  Result translate_stream(const std::string& text, const std::string& language) {
    return stream(translation_request(text, language));
  }

  // Built before the state and destroyed after it, so the state never exists without its temporary
  // home.
  velto::testing::TempDataHome home;
  ScriptedServer server;
  ProgramState state;
  // Not cleared between calls: a count covers all the streams of a test so far.
  std::vector<std::string> pieces;
  // times[i] belongs to pieces[i]. The steady clock keeps the differences valid if the system time
  // is changed.
  std::vector<std::chrono::steady_clock::time_point> times;
};

// A token is stored on purpose, to show that it is ignored until onboarding is complete.
TEST_F(ServiceTest, BeforeOnboardingTheOnboardingEndpointGetsTheApiKey) {
  state.tokens.set_token("user-token");
  server.add_response(ScriptedResponse::stream({delta_line("Hello")}));
  ASSERT_EQ(translate_sync("Guten Tag", "en"), "Hello");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/functions/v1/onboarding-translate");
  // Compared as a string, so the order of the members and the compact spacing count too.
  EXPECT_EQ(request.body, R"({"target_language":"en","text":"Guten Tag"})");
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kApiKey);
  EXPECT_EQ(request.header("apikey"), kApiKey);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // Besides the three program headers, only what HTTP itself needs.
  std::set<std::string> names;
  for (const auto& [name, value] : request.headers) names.insert(name);
  // Comparing the whole set also catches additions, such as an Accept or User-Agent header that an
  // HTTP library supplies by itself.
  EXPECT_EQ(names, (std::set<std::string>{"Host", "Content-Type", "Authorization", "apikey", "Content-Length"}));
}

// Onboarding state decides the path prefix and the bearer value, the kind decides the endpoint and
// the body. With onboarding complete, a rewrite goes to /functions/v1/rewrite with "Bearer tok".
// The spaces around " text " must reach the server untouched.
TEST_F(ServiceTest, EndpointsAndBodiesByKindAndOnboardingState) {
  struct Case {
    bool onboarded;
    bool rewrite;
    const char* path;
  };
  for (const Case& c :
       {Case{false, false, "/functions/v1/onboarding-translate"}, Case{false, true, "/functions/v1/onboarding-rewrite"},
        Case{true, false, "/functions/v1/translate"}, Case{true, true, "/functions/v1/rewrite"}}) {
    ASSERT_TRUE(state.settings.set_onboarding_complete(c.onboarded).has_value());
    // Set for all the rows, so the rows before onboarding show the API key being used although a
    // token exists.
    state.tokens.set_token("tok");
    server.add_response(ScriptedResponse::stream({c.rewrite ? content_line("x") : delta_line("x")}));
    const auto result = c.rewrite ? rewrite_sync(" text ", "de", "rewrite", "casual") : translate_sync(" text ", "de");
    ASSERT_EQ(result, "x");
    const auto request = server.requests().back();
    EXPECT_EQ(request.target, c.path);
    EXPECT_EQ(request.header("Authorization"), c.onboarded ? "Bearer tok" : std::string("Bearer ") + kApiKey);
    EXPECT_EQ(request.body, c.rewrite ? R"({"mode":"rewrite","style":"casual","target_language":"de","text":" text "})"
                                      : R"({"target_language":"de","text":" text "})");
  }
}

// Both the streaming and the quiet call fail before any request, and the streaming one does not
// run its callback.
TEST_F(ServiceTest, AfterOnboardingWithoutATokenNothingIsSent) {
  finish_onboarding();
  EXPECT_EQ(translate_stream("hi", "en").error(), "Not authenticated \u2014 please sign in first");
  EXPECT_EQ(rewrite_sync("hi", "en", "both", "casual").error(), "Not authenticated \u2014 please sign in first");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(pieces.empty());
}

// An empty token is not a missing one: it is a stored value, so the request goes out and the
// server can judge it.
TEST_F(ServiceTest, EmptyTokenIsSentAsAnEmptyBearer) {
  finish_onboarding();
  state.tokens.set_token("");
  server.add_response(ScriptedResponse::stream({delta_line("x")}));
  ASSERT_TRUE(translate_sync("hi", "en").has_value());
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer ");
}

// Sent as it is, the line break would end the Authorization header and turn the rest into a header
// of its own.
TEST_F(ServiceTest, CredentialWithALineBreakIsRefusedBeforeSending) {
  finish_onboarding();
  state.tokens.set_token("tok\r\nX-Injected: 1");
  EXPECT_EQ(translate_sync("hi", "en").error(), "Request failed: invalid HTTP header value");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ServiceTest, StreamingHandsPiecesOverAndTrimsTheResult) {
  // The second JSON line is cut between " the" and "re ", so the client has to join network chunks
  // into lines before parsing. Two pieces result, " Hi" and " there ", with their spaces kept;
  // only the joined " Hi there " is trimmed.
  server.add_response(ScriptedResponse::stream(
      {content_line(" Hi"), "data: {\"choices\":[{\"delta\":{\"content\":\" the", "re \"}}]}\n", "data: [DONE]\n"},
      5ms));
  ASSERT_EQ(stream(rewrite_request("x", "en", "both", "casual")), "Hi there");
  EXPECT_EQ(pieces, (std::vector<std::string>{" Hi", " there "}));
  // A stream that ends without text succeeds with an empty result. The count stays at the 2 pieces
  // of the first call.
  server.add_response(ScriptedResponse::stream({"event: response.completed\ndata: {}\n"}));
  EXPECT_EQ(translate_stream("x", "en"), "");
  EXPECT_EQ(pieces.size(), 2u);
}

TEST_F(ServiceTest, EachPieceIsHandedOverBeforeTheRestOfTheBodyArrives) {
  auto response = ScriptedResponse::stream({delta_line("first")});
  // The 600ms hold back the second event while the first is already sent.
  response.pieces.push_back({delta_line("second"), 600ms});
  server.add_response(response);
  ASSERT_EQ(translate_stream("x", "en"), "firstsecond");
  ASSERT_EQ(times.size(), 2u);
  // The bound lies below 600ms to leave room for scheduling. A client that collected the whole
  // body first would deliver both pieces almost together, with a difference near zero.
  EXPECT_GE(times[1] - times[0], 400ms);
}

// The quiet call fails when no piece came at all, not when the trimmed text is empty. The
// streaming call accepts both.
TEST_F(ServiceTest, StreamWithoutPiecesQuietFailsStreamingSucceedsEmpty) {
  // This one reply serves all three calls up to the next add_response.
  server.add_response(ScriptedResponse::stream({"event: response.completed\ndata: {}\n"}));
  EXPECT_EQ(translate_sync("x", "en").error(), "No translation in response");
  EXPECT_EQ(rewrite_sync("x", "en", "rewrite", "casual").error(), "No rewrite in response");
  EXPECT_EQ(translate_stream("x", "en"), "");
  server.add_response(ScriptedResponse::stream({delta_line("  ")}));
  EXPECT_EQ(translate_sync("x", "en"), "");  // white space only is a result, not an error
}

// The reason phrase comes from the status number, not from the server's "Whatever", and a number
// without a known name gets a placeholder. The body is appended as received, so an empty one
// leaves the message ending in a colon and a space. A 302 is reported, not followed.
TEST_F(ServiceTest, RefusedRequestsReportStatusReasonAndBody) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  for (const Case& c :
       {Case{401, R"({"error":"invalid token"})", R"(API error 401 Unauthorized: {"error":"invalid token"})"},
        Case{500, "boom", "API error 500 Internal Server Error: boom"},
        Case{429, "", "API error 429 Too Many Requests: "},
        Case{599, "odd", "API error 599 <unknown status code>: odd"}, Case{302, "", "API error 302 Found: "}}) {
    server.add_response(ScriptedResponse::status_with_body(c.status, "Whatever", c.body));
    EXPECT_EQ(translate_stream("x", "en").error(), c.error);
  }
  // Bodies of refused requests go into the error and not to the piece callback.
  EXPECT_TRUE(pieces.empty());
}

// Failures before the response head, tried with the quiet call, read "Request failed"; failures
// within the body, tried with the streaming call, read "Stream error".
TEST_F(ServiceTest, UnreachableSlowAndTruncatingServices) {
  // Unreachable: a port nothing listens on.
  {
    // Lives only for this block, which frees the port again, so its number has to be read inside.
    ScriptedServer closed;
    set_service_config({"http://127.0.0.1:" + std::to_string(closed.port()), kApiKey, 3s});
  }
  EXPECT_TRUE(translate_sync("x", "en").error().starts_with("Request failed: ")) << translate_sync("x", "en").error();

  // A limit of 500ms against delays of 2s makes the next two cases time out with a wide margin.
  set_service_config({server.base_url(), kApiKey, 500ms});
  auto slow_head = ScriptedResponse::stream({delta_line("late")});
  slow_head.head_delay = 2s;
  server.add_response(slow_head);
  const auto timed_out = translate_sync("x", "en");
  EXPECT_TRUE(timed_out.error().starts_with("Request failed: Timeout was reached")) << timed_out.error();

  auto held = ScriptedResponse::stream({delta_line("early")});
  // The head and one piece arrive at once and the body then stays open, which shows that the limit
  // covers the body too.
  held.hold_open = 2s;
  server.add_response(held);
  const auto held_result = translate_stream("x", "en");
  EXPECT_TRUE(held_result.error().starts_with("Stream error: Timeout was reached")) << held_result.error();
  EXPECT_EQ(pieces, std::vector<std::string>{"early"});  // handed over before the body broke off

  // Back to the longer limit, so that the errors below come from the broken connections and not
  // from the clock.
  set_service_config({server.base_url(), kApiKey, 3s});
  auto broken = ScriptedResponse::stream({delta_line("a")});
  // A chunked body has an explicit end marker, so the client can tell a cut connection from a
  // finished reply.
  broken.framing = ScriptedResponse::Framing::Chunked;
  broken.break_off = true;
  server.add_response(broken);
  EXPECT_TRUE(translate_stream("x", "en").error().starts_with("Stream error: "));

  auto cut = ScriptedResponse::stream({delta_line("a")});
  cut.close_before_head = true;
  server.add_response(cut);
  EXPECT_TRUE(translate_sync("x", "en").error().starts_with("Request failed: "));
}

// The transform commands through the command surface.
class TransformCommandsTest : public ServiceTest {
 protected:
  // The base class has already pointed the service at the scripted server. The bus feeds both the
  // shell and the log, so events can be checked at either end.
  TransformCommandsTest() {
    register_core_commands(core.commands());
    shell.set_command_handler(core.commands().handler());
    core.events().attach_shell(&shell);
    log.attach(core.events());
  }
  // Parsed before comparing, so here the order of members does not matter.
  Json last_body() { return Json::parse(server.requests().back().body); }

  HeadlessShell shell;
  NoDesktop desktop;
  // Members are built in the order of declaration, so the shell, the desktop and the inherited
  // state are ready when they are handed over.
  Core core{shell, desktop, system_clock(), state};
  EventLog log;
};

// Language and style fall back to the settings, the mode does not: the saved mode is "rewrite",
// yet a call without one translates. So does the unknown spelling "Rewrite". Null arguments count
// as absent, and an empty instruction is left out of the body.
TEST_F(TransformCommandsTest, ModeDispatchAndDefaultsFromTheSettings) {
  ASSERT_TRUE(state.settings.set_target_language("fr").has_value());
  ASSERT_TRUE(state.settings.set_rewrite_style("casual").has_value());
  ASSERT_TRUE(state.settings.set_action_mode("rewrite").has_value());
  struct Case {
    Json args;
    const char* path;
    Json body;
  };
  const Json translate_body = {{"target_language", "fr"}, {"text", "hola"}};
  for (const Case& c :
       {Case{{{"text", "hola"}}, "/functions/v1/onboarding-translate", translate_body},
        Case{{{"text", "hola"}, {"targetLanguage", nullptr}, {"mode", nullptr}},
             "/functions/v1/onboarding-translate",
             translate_body},
        Case{{{"text", "hola"}, {"mode", "Rewrite"}}, "/functions/v1/onboarding-translate", translate_body},
        Case{{{"text", "hola"}, {"mode", "translate"}, {"targetLanguage", "de"}},
             "/functions/v1/onboarding-translate",
             {{"target_language", "de"}, {"text", "hola"}}},
        Case{{{"text", "hola"}, {"mode", "both"}},
             "/functions/v1/onboarding-rewrite",
             {{"mode", "both"}, {"style", "casual"}, {"target_language", "fr"}, {"text", "hola"}}},
        Case{{{"text", "hola"}, {"mode", "rewrite"}, {"style", "formal"}, {"targetLanguage", "en"}},
             "/functions/v1/onboarding-rewrite",
             {{"mode", "rewrite"}, {"style", "formal"}, {"target_language", "en"}, {"text", "hola"}}},
        // The instruction goes out only when the caller gives one, for either kind.
        Case{{{"text", "hola"}, {"instruction", "Be brief."}},
             "/functions/v1/onboarding-translate",
             {{"instruction", "Be brief."}, {"target_language", "fr"}, {"text", "hola"}}},
        Case{{{"text", "hola"}, {"mode", "both"}, {"instruction", "Be brief."}},
             "/functions/v1/onboarding-rewrite",
             {{"instruction", "Be brief."},
              {"mode", "both"},
              {"style", "casual"},
              {"target_language", "fr"},
              {"text", "hola"}}},
        Case{{{"text", "hola"}, {"instruction", ""}}, "/functions/v1/onboarding-translate", translate_body}}) {
    // Both commands must send the same request for the same arguments; they differ in the events,
    // tested below.
    for (const char* command : {"translate", "translate_sync"}) {
      // The reply form has to fit the endpoint: paths ending in "rewrite" get the content form.
      const bool rewrite = std::string(c.path).ends_with("rewrite");
      server.add_response(ScriptedResponse::stream({rewrite ? content_line("ok") : delta_line("ok")}));
      ASSERT_EQ(shell.invoke("onboarding", command, c.args), Json("ok")) << c.args.dump();
      EXPECT_EQ(server.requests().back().target, c.path) << c.args.dump();
      EXPECT_EQ(last_body(), c.body) << c.args.dump();
    }
  }
}

TEST_F(TransformCommandsTest, OnlyTheStreamingCommandEmits) {
  server.add_response(ScriptedResponse::stream({delta_line("a")}));
  ASSERT_EQ(shell.invoke("onboarding", "translate_sync", {{"text", "x"}}), Json("a"));
  EXPECT_TRUE(log.events.empty());
  // The events carry the raw pieces " a" and "b ", while the command returns the joined and
  // trimmed "ab". The end event carries null, not the text.
  server.add_response(ScriptedResponse::stream({content_line(" a"), content_line("b "), "data: [DONE]\n"}));
  ASSERT_EQ(shell.invoke("onboarding", "translate", {{"text", "x"}, {"mode", "both"}}), Json("ab"));
  const std::vector<std::pair<std::string, Json>> expected = {
      {"translation-chunk", " a"}, {"translation-chunk", "b "}, {"translation-complete", nullptr}};
  EXPECT_EQ(log.events, expected);
  // The quiet call added none, so the page saw just the two pieces and the end event.
  EXPECT_EQ(shell.page_events().size(), 3u);
  // A body that breaks off: the pieces stay emitted, no end event.
  log.events.clear();
  auto broken = ScriptedResponse::stream({delta_line("a")});
  broken.framing = ScriptedResponse::Framing::Chunked;
  broken.break_off = true;
  server.add_response(broken);
  EXPECT_FALSE(shell.invoke("onboarding", "translate", {{"text", "x"}}).has_value());
  EXPECT_EQ(log.events, (std::vector<std::pair<std::string, Json>>{{"translation-chunk", "a"}}));
  // The three requests counted below are the quiet one, the streamed one and the one that broke
  // off.
  EXPECT_FALSE(shell.invoke("onboarding", "translate", {{"text", 3}}).has_value());
  EXPECT_EQ(server.requests().size(), 3u);  // the wrongly typed call sends nothing
}

}  // namespace
}  // namespace velto::translator
