#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "transform/apertium_engine.hpp"
#include "transform/echo_engine.hpp"
#include "transform/openai_engine.hpp"
#include "platform/child_process.hpp"

namespace velto::service {
namespace {

// The engines are asynchronous: these run the test's I/O until they answer.
boost::asio::io_context& test_io() {
  static boost::asio::io_context io;
  return io;
}

template <typename Result, typename Begin>
Result run_until_answered(Begin begin) {
  auto& io = test_io();
  std::optional<Result> got;
  auto guard = std::make_shared<decltype(boost::asio::make_work_guard(io))>(boost::asio::make_work_guard(io));
  begin([&got, guard](Result r) {
    got = std::move(r);
    guard->reset();
  });
  io.restart();
  io.run();
  return std::move(*got);
}

StartResult start_now(Engine& engine, const TransformRequest& request) {
  return run_until_answered<StartResult>(
      [&](auto done) { engine.start(request, test_io().get_executor(), std::move(done)); });
}

std::string drain(PieceStream& stream, std::vector<std::string>* pieces = nullptr) {
  std::string all;
  while (true) {
    auto piece = run_until_answered<PieceResult>([&](auto done) { stream.next(std::move(done)); });
    EXPECT_TRUE(piece) << piece.error();
    if (!piece || !*piece) return all;
    if (pieces) pieces->push_back(**piece);
    all += **piece;
  }
}

TEST(SplitPieces, NeverCutsACodePoint) {
  struct Case { std::string text; std::size_t size; std::vector<std::string> pieces; };
  const Case cases[] = {
      {"abcdef", 4, {"abcd", "ef"}},
      {"año😀x", 2, {"añ", "o😀", "x"}},
      {"日本語", 1, {"日", "本", "語"}},
      {"", 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_pieces(c.text, c.size), c.pieces) << c.text;
}

TEST(EchoEngine, DocumentedResults) {
  EchoEngine engine({3, 0});
  struct Case { TransformRequest request; std::string result; };
  const Case cases[] = {
      {{TransformKind::translate, "hola", "en", "", ""}, "[en] hola"},
      {{TransformKind::rewrite, "hey", "en", "rewrite", "formal"}, "[formal] hey"},
      {{TransformKind::rewrite, "hey", "de", "both", "concise"}, "[concise,de] hey"},
  };
  for (const auto& c : cases) {
    auto stream = start_now(engine, c.request);
    ASSERT_TRUE(stream);
    std::vector<std::string> pieces;
    EXPECT_EQ(drain(**stream, &pieces), c.result);
    EXPECT_EQ(pieces, split_pieces(c.result, 3));
  }
}

TEST(ChildProcess, ArgumentsReachTheProgramLiterallyAndTimeLimitsHold) {
  auto echoed = run_process({"printf", "%s|%s", "$(echo injected)", "a;b"}, "", std::chrono::seconds(5));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->out, "$(echo injected)|a;b");

  const std::string big(1 << 20, 'x');  // more than a pipe holds, both ways
  auto copied = run_process({"cat"}, big, std::chrono::seconds(10));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->out.size(), big.size());

  auto slow = run_process({"sleep", "5"}, "", std::chrono::milliseconds(200));
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("longer than"), std::string::npos);
  EXPECT_FALSE(run_process({"/nonexistent/program"}, "", std::chrono::seconds(1)) &&
               run_process({"/nonexistent/program"}, "", std::chrono::seconds(1))->exit_code == 0);
}

// Running, as opposed to gone or a zombie nobody has reaped yet.
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  const char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

// A hung engine: a wrapper whose pipeline child keeps running, and one that
// closes its output and then hangs. Both end at the limit, children included.
TEST(ChildProcess, AHungChildAndWhatItStartedAreKilledAtTheTimeLimit) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("velto-hung-" + std::to_string(::getpid()));
  struct Case { const char* why; std::string script; };
  const Case cases[] = {
      {"grandchild holds the output open", "sleep 30 & echo $! > " + pid_file.string() + "; wait"},
      {"output closed, still running", "exec >/dev/null 2>&1; sleep 30 & echo $! > " + pid_file.string() + "; wait"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(pid_file);
    const auto started = std::chrono::steady_clock::now();
    auto hung = run_process({"sh", "-c", c.script}, "", std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(hung) << c.why;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.why;
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild) << c.why;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !process_running(grandchild);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << c.why << ": pid " << grandchild << " still runs";
  }
  std::filesystem::remove(pid_file);
}

TEST(Apertium, LanguageCodesAndUnknownMarks) {
  EXPECT_EQ(normalize_language("en"), "eng");
  EXPECT_EQ(normalize_language("ENG"), "eng");
  EXPECT_EQ(normalize_language("pt-BR"), "por");
  EXPECT_EQ(language_name("es"), "Spanish");
  EXPECT_EQ(language_name("hbs"), "Serbo-Croatian");
  EXPECT_EQ(language_name("xx"), "\"xx\"");
  EXPECT_EQ(count_unknown_marks("*Hello *my friend, #went @x a*b 5 * 3"), 4u);
}

TEST(Apertium, TranslatesSpanishIntoEnglishWhenThePairIsInstalled) {
  ApertiumEngineConfig config;
  bool has_pair = false;
  for (const auto& pair : installed_pairs(config.modes_dir))
    has_pair |= pair.mode == "spa-eng";
  if (!has_pair) GTEST_SKIP() << "apertium-eng-spa is not installed";
  config.timeout_ms = 120000;  // every pair into English runs: slow on a loaded machine
  ApertiumEngine engine(config);
  auto stream = start_now(engine, {TransformKind::translate, "Me gusta mucho el café por la mañana.", "en", "", ""});
  ASSERT_TRUE(stream) << stream.error().message;
  const std::string english = drain(**stream);
  EXPECT_NE(english.find("coffee"), std::string::npos) << english;
  EXPECT_NE(english.find("morning"), std::string::npos) << english;
  EXPECT_EQ(english.find('*'), std::string::npos) << "no unknown-word marks in the answer";

  auto unreachable = start_now(engine, {TransformKind::translate, "hola", "ja", "", ""});
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().status, 422);
  EXPECT_EQ(unreachable.error().message.find("No offline translation into Japanese. "), 0u)
      << unreachable.error().message;
  EXPECT_EQ(start_now(engine, {TransformKind::rewrite, "hola", "en", "rewrite", "casual"}).error().status, 501);
}

TEST(Apertium, AnUnreachableTargetNamesTheOfflineLanguages) {
  const std::vector<LanguagePair> pairs = {
      {"spa", "eng", "spa-eng"}, {"cat", "eng", "cat-eng"}, {"eng", "spa", "eng-spa"},
      {"eng", "cat", "eng-cat"}, {"eu", "en", "eu-en"}, {"en", "gl", "en-gl"}};
  EXPECT_EQ(offline_languages_message(pairs, "de"),
            "No offline translation into German. Offline, this service translates into English from Basque, "
            "Catalan and Spanish; into Catalan, Galician and Spanish from English. An OpenAI-compatible engine "
            "adds every other language.");
  EXPECT_EQ(offline_languages_message({}, "en"),
            "No offline translation into English. This service has no offline language pair installed. An "
            "OpenAI-compatible engine adds every other language.");
}

TEST(OpenAi, UpstreamLinesToPieces) {
  struct Case { const char* line; std::optional<std::string> piece; };
  const Case cases[] = {
      {R"(data: {"choices":[{"delta":{"content":" Hi"}}]})", " Hi"},
      {R"(data:{"choices":[{"delta":{"content":"x"}}]})" "\r", "x"},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {R"(data: {"choices":[]})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {": keep-alive", std::nullopt},
      {"data: {broken", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_piece(c.line), c.piece) << c.line;
}

// A fake OpenAI-compatible upstream on a loopback port.
class FakeUpstream {
 public:
  explicit FakeUpstream(int status, bool gated = false) : open_(!gated) {
    server_.Post("/v1/chat/completions", [this, status](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(mutex_);
        authorization_ = req.get_header_value("Authorization");
        body_ = req.body;
        opened_.wait(lock, [this] { return open_; });
      }
      if (status != 200) {
        res.status = status;
        res.set_content(R"({"error":{"message":"quota exceeded"}})", "application/json");
        return;
      }
      res.set_chunked_content_provider("text/event-stream", [](size_t, httplib::DataSink& sink) {
        for (const char* piece : {"Bon", "jour", " !"}) {
          std::string line = std::string(R"(data: {"choices":[{"delta":{"content":")") + piece + "\"}}]}\n\n";
          sink.write(line.data(), line.size());
        }
        sink.write("data: [DONE]\n\n", 14);
        sink.done();
        return true;
      });
    });
    // One request per connection: a kept-alive one would hold one of the
    // fake's few threads after its answer.
    server_.set_keep_alive_max_count(1);
    server_.Get("/ready", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Answered once the server runs with its whole thread pool, so the
    // threads a test counts are all there already.
    httplib::Client ready("127.0.0.1", port_);
    for (int i = 0; i < 500 && !ready.Get("/ready"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeUpstream() {
    open();
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Lets every held answer (and every later one) go.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::string authorization_, body_;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(OpenAi, StreamsUpstreamPiecesWithThePromptOfTheStyle) {
  FakeUpstream upstream(200);
  OpenAiEngine engine({upstream.base_url(), "test-model", "sk-test-key", 5000});
  auto stream = start_now(engine, {TransformKind::rewrite, "hello", "fr", "both", "friendly"});
  ASSERT_TRUE(stream) << stream.error().message;
  std::vector<std::string> pieces;
  EXPECT_EQ(drain(**stream, &pieces), "Bonjour !");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Bon", "jour", " !"}));
  EXPECT_EQ(upstream.authorization_, "Bearer sk-test-key");
  auto sent = nlohmann::json::parse(upstream.body_);
  EXPECT_EQ(sent["model"], "test-model");
  EXPECT_EQ(sent["stream"], true);
  const std::string prompt = sent["messages"][0]["content"];
  EXPECT_NE(prompt.find("warm, friendly"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("French"), std::string::npos) << prompt;
  EXPECT_EQ(sent["messages"][1]["content"], "hello");
}

TEST(OpenAi, UpstreamRefusalIsAnEngineErrorWithoutTheKey) {
  FakeUpstream upstream(429);
  OpenAiEngine engine({upstream.base_url(), "m", "sk-secret-value", 5000});
  auto stream = start_now(engine, {TransformKind::translate, "hello", "de", "", ""});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().status, 502);
  EXPECT_NE(stream.error().message.find("429"), std::string::npos);
  EXPECT_EQ(stream.error().message.find("sk-secret-value"), std::string::npos);

  OpenAiEngine unreachable({"http://127.0.0.1:1/v1", "m", "k", 2000});
  EXPECT_EQ(start_now(unreachable, {TransformKind::translate, "x", "de", "", ""}).error().status, 502);
}

std::size_t thread_count() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator{}));
}

// Streams waiting on a slow upstream hold sockets, not threads: twenty of them
// started at once add no thread, and each still gets its whole answer.
TEST(OpenAi, WaitingStreamsHoldNoThread) {
  FakeUpstream upstream(200, /*gated=*/true);
  OpenAiEngine engine({upstream.base_url(), "m", "k", 10000});
  const std::size_t before = thread_count();

  constexpr int kStreams = 20;
  std::vector<std::optional<StartResult>> started(kStreams);
  auto& io = test_io();
  io.restart();
  for (auto& slot : started)
    engine.start({TransformKind::translate, "hello", "fr", "", ""}, io.get_executor(),
                 [&slot](StartResult r) { slot = std::move(r); });
  // Let the transfers reach the upstream, which holds them.
  for (int i = 0; i < 20; ++i) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
  EXPECT_LE(thread_count(), before + 1) << "a thread per waiting stream";

  upstream.open();
  while (std::ranges::any_of(started, [](const auto& s) { return !s.has_value(); })) {
    io.run_for(std::chrono::milliseconds(10));
    io.restart();
  }
  for (auto& slot : started) {
    ASSERT_TRUE(*slot) << slot->error().message;
    EXPECT_EQ(drain(***slot), "Bonjour !");
  }
}

}  // namespace
}  // namespace velto::service
