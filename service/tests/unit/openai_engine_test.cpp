// The openai engine against a fake OpenAI-compatible server on a loopback
// port: what it sends (addresses, key, prompt), the model check at start and
// at requests, a server that is not up yet, and errors before and inside the
// streamed answer.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <thread>

#include "engine_test_support.hpp"
#include "transform/openai_engine.hpp"
#include "transform/prompts.hpp"

namespace velto::service {
namespace {

std::string content_chunk(const std::string& text) {
  return R"(data: {"object":"chat.completion.chunk","choices":[{"index":0,"delta":{"content":")" + text +
         R"("},"finish_reason":null}]})"
         "\n\n";
}

const std::vector<std::string> kBonjour = {content_chunk("Bon"), content_chunk("jour"), content_chunk(" !"),
                                           "data: [DONE]\n\n"};

// A fake OpenAI-compatible server: GET /v1/models and POST
// /v1/chat/completions answer what the test sets; every request is recorded.
class FakeUpstream {
 public:
  struct Answer {
    int status = 200;
    std::vector<std::string> writes;  // the body, one write each
    std::string content_type = "text/event-stream";
  };
  struct Seen {
    std::string method, path, body;
    std::optional<std::string> authorization;
  };

  explicit FakeUpstream(int port = 0) {
    server_.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      record(req);
      res.status = models_.status;
      res.set_content(models_.writes.empty() ? "" : models_.writes[0], models_.content_type);
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        std::unique_lock lock(mutex_);
        record(req);
        opened_.wait(lock, [this] { return open_; });
        answer = chat_;
      }
      res.status = answer.status;
      if (answer.status != 200) {
        res.set_content(answer.writes.empty() ? "" : answer.writes[0], answer.content_type);
        return;
      }
      res.set_chunked_content_provider(answer.content_type, [writes = answer.writes](size_t, httplib::DataSink& sink) {
        for (const auto& write : writes) sink.write(write.data(), write.size());
        sink.done();
        return true;
      });
    });
    // One request per connection: a kept-alive one would hold one of the
    // fake's few threads after its answer.
    server_.set_keep_alive_max_count(1);
    server_.Get("/ready", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = port;
      EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port)) << "port " << port << " is taken";
    }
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

  int port() const { return port_; }
  std::string address(const std::string& path = "/v1") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // status 404 with no body: a server that lists no models.
  void set_models(int status, std::string body) {
    std::lock_guard lock(mutex_);
    models_ = {status, {std::move(body)}, "application/json"};
  }
  void set_chat(Answer answer) {
    std::lock_guard lock(mutex_);
    chat_ = std::move(answer);
  }
  // Holds every chat answer until open().
  void hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::size_t seen_count(const std::string& path) {
    auto all = seen();
    return static_cast<std::size_t>(std::ranges::count_if(all, [&](const Seen& s) { return s.path == path; }));
  }

 private:
  void record(const httplib::Request& req) {
    Seen s{req.method, req.path, req.body, std::nullopt};
    if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
    seen_.push_back(std::move(s));
  }

  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = true;
  Answer models_{404, {}, "text/plain"};
  Answer chat_{200, kBonjour};
  std::vector<Seen> seen_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

std::unique_ptr<OpenAiEngine> make_openai(const std::string& base_url, const std::string& model, const std::string& key,
                                          int timeout_ms = 5000) {
  auto engine = OpenAiEngine::create({base_url, model, key, timeout_ms});
  EXPECT_TRUE(engine) << engine.error();
  return engine ? std::move(*engine) : nullptr;
}

const TransformRequest kTranslate{TransformKind::translate, "hello", "fr", "", ""};

// A free loopback port, with nothing listening on it.
int free_port() {
  FakeUpstream probe;
  return probe.port();
}

TEST(OpenAi, StreamsUpstreamPiecesWithThePromptOfTheStyle) {
  FakeUpstream upstream;
  auto engine = make_openai(upstream.address(), "test-model", "sk-test-key");
  auto stream = start_now(*engine, {TransformKind::rewrite, "hello", "fr", "both", "friendly"});
  ASSERT_TRUE(stream) << stream.error().message;
  std::vector<std::string> pieces;
  EXPECT_EQ(drain(**stream, &pieces), "Bonjour !");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Bon", "jour", " !"}));
  const auto chat = upstream.seen().back();
  EXPECT_EQ(chat.authorization, "Bearer sk-test-key");
  auto sent = nlohmann::json::parse(chat.body);
  EXPECT_EQ(sent["model"], "test-model");
  EXPECT_EQ(sent["stream"], true);
  const std::string prompt = sent["messages"][0]["content"];
  EXPECT_NE(prompt.find("warm, friendly"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("French"), std::string::npos) << prompt;
  EXPECT_EQ(sent["messages"][1]["content"], "hello");
}

TEST(OpenAi, TheInstructionGoesIntoThePromptNotTheMessage) {
  FakeUpstream upstream;
  auto engine = make_openai(upstream.address(), "test-model", "sk-test-key");
  for (const TransformRequest& request :
       {TransformRequest{TransformKind::translate, "hello", "de", "", "", "Use the informal du"},
        TransformRequest{TransformKind::rewrite, "hello", "en", "rewrite", "casual", "Use the informal du"}}) {
    auto stream = start_now(*engine, request);
    ASSERT_TRUE(stream) << stream.error().message;
    drain(**stream, nullptr);
    auto sent = nlohmann::json::parse(upstream.seen().back().body);
    const std::string prompt = sent["messages"][0]["content"];
    EXPECT_NE(prompt.find("\"Use the informal du\""), std::string::npos) << prompt;
    EXPECT_EQ(sent["messages"][1]["content"], "hello");
  }
  EXPECT_EQ(system_prompt({TransformKind::translate, "x", "de", "", ""}).find("instruction"), std::string::npos);
}

// Every way a user writes a local server's address reaches its /v1 once, and
// without a key no Authorization header goes out (not even an empty bearer).
TEST(OpenAi, AddressesAndKeysOfLocalServers) {
  struct Case {
    const char* path;
    const char* key;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {
      {"", "", std::nullopt},                                     // llama.cpp's server as its log names it
      {"/", "", std::nullopt},        {"/v1", "", std::nullopt},  // Ollama's documented base
      {"/v1/", "", std::nullopt},     {"/v1/chat/completions", "", std::nullopt},
      {"/v1", "sk-k", "Bearer sk-k"},
  };
  for (const auto& c : cases) {
    FakeUpstream upstream;
    upstream.set_models(200, R"({"object":"list","data":[{"id":"local","owned_by":"llamacpp"}]})");
    auto engine = make_openai(upstream.address(c.path), "local", c.key);
    auto stream = start_now(*engine, kTranslate);
    ASSERT_TRUE(stream) << c.path << ": " << stream.error().message;
    EXPECT_EQ(drain(**stream), "Bonjour !") << c.path;
    const auto seen = upstream.seen();
    ASSERT_EQ(seen.size(), 2u) << c.path;
    EXPECT_EQ(seen[0].method + " " + seen[0].path, "GET /v1/models") << c.path;
    EXPECT_EQ(seen[1].method + " " + seen[1].path, "POST /v1/chat/completions") << c.path;
    for (const auto& s : seen) EXPECT_EQ(s.authorization, c.authorization) << c.path << " " << s.path;
  }
  EXPECT_FALSE(OpenAiEngine::create({"127.0.0.1:8080", "m", "", 1000}));
  EXPECT_FALSE(OpenAiEngine::create({"http://127.0.0.1:8080", "m", "k\r\nX-Injected: 1", 1000}));
}

TEST(OpenAi, AModelTheServerDoesNotOfferIsRefusedWithWhatItOffers) {
  FakeUpstream upstream;
  upstream.set_models(200, R"({"object":"list","data":[{"id":"qwen2.5:7b"},{"id":"llama3.1:latest"}]})");
  auto missing = make_openai(upstream.address(), "mistral", "");
  for (int i = 0; i < 2; ++i) {
    auto refused = start_now(*missing, kTranslate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 503);
    EXPECT_EQ(refused.error().message,
              "The model \"mistral\" is not on the model server; it offers \"qwen2.5:7b\", \"llama3.1:latest\". Set "
              "openai.model in the service's configuration to one of them.");
  }
  EXPECT_EQ(upstream.seen_count("/v1/models"), 1u) << "a second refusal at once asks the server again";
  EXPECT_EQ(upstream.seen_count("/v1/chat/completions"), 0u);

  // Ollama answers to a name without its tag.
  auto found = make_openai(upstream.address(), "llama3.1", "");
  auto stream = start_now(*found, kTranslate);
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ(drain(**stream), "Bonjour !");
  EXPECT_EQ(nlohmann::json::parse(upstream.seen().back().body)["model"], "llama3.1");
}

// The service may start before its model server: requests are refused with a
// clear reason until it answers, and the first request after it does works.
// A server that goes away and comes back is asked for its models again.
TEST(OpenAi, AServerThatIsNotUpYetOrLoadingIsAskedAgain) {
  const int port = free_port();
  auto engine = make_openai("http://127.0.0.1:" + std::to_string(port), "local", "", 5000);
  auto down = start_now(*engine, kTranslate);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().status, 503);
  EXPECT_EQ(down.error().message, "The model server is not answering (Couldn't connect to server).");
  {
    FakeUpstream upstream(port);
    // llama.cpp's server while it loads its model.
    upstream.set_models(503, R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})");
    auto loading = start_now(*engine, kTranslate);
    ASSERT_FALSE(loading);
    EXPECT_EQ(loading.error().status, 503);
    EXPECT_EQ(loading.error().message, "The model server is not ready (it answered 503: Loading model).");
    upstream.set_models(200, R"({"object":"list","data":[{"id":"local"}]})");
    auto up = start_now(*engine, kTranslate);
    ASSERT_TRUE(up) << up.error().message;
    EXPECT_EQ(drain(**up), "Bonjour !");
  }
  auto gone = start_now(*engine, kTranslate);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().status, 503);
  FakeUpstream back(port);
  back.set_models(200, R"({"object":"list","data":[{"id":"other"}]})");
  auto changed = start_now(*engine, kTranslate);
  ASSERT_FALSE(changed) << "the server came back with other models";
  EXPECT_NE(changed.error().message.find("\"other\""), std::string::npos) << changed.error().message;
}

TEST(OpenAi, ErrorsBeforeAndInsideTheAnswer) {
  using Answer = FakeUpstream::Answer;
  struct Case {
    const char* name;
    Answer answer;
    int refused;  // 0: the answer starts
    std::string message;
    std::vector<std::string> pieces = {};
  };
  const Case cases[] = {
      {"a refusal: its message, not the key",
       {429, {R"({"error":{"message":"quota exceeded"}})"}, "application/json"},
       502,
       "The model server answered 429: quota exceeded"},
      {"Ollama without the model",
       {404,
        {R"({"error":{"message":"model \"x\" not found, try pulling it first","type":"api_error"}})"},
        "application/json"},
       502,
       "The model server answered 404: model \"x\" not found, try pulling it first"},
      {"an error before any text",
       {200,
        {R"(data: {"error":{"message":"model runner crashed","type":"api_error"}})"
         "\n\n"}},
       502,
       "The model server reported an error: model runner crashed"},
      {"a web page instead of events",
       {200, {"<html><body>llama.cpp</body></html>\n"}, "text/html"},
       502,
       "The model server's answer holds no chat completion chunks (is openai.base_url its API address?)"},
      {"llama.cpp's error line after text",
       {200,
        {content_chunk("Bon"), content_chunk("jour"),
         R"(error: {"code":500,"message":"the context is full"})"
         "\n\n"}},
       0,
       "The model server reported an error: the context is full",
       {"Bon", "jour"}},
      {"cut before its end",
       {200, {content_chunk("Bon")}},
       0,
       "The model server's answer broke off before its end",
       {"Bon"}},
      {"a whole answer without text", {200, {"data: [DONE]\n\n"}}, 0, "", {}},
  };
  for (const auto& c : cases) {
    FakeUpstream upstream;
    upstream.set_chat(c.answer);
    auto engine = make_openai(upstream.address(), "m", "sk-secret-value");
    auto started = start_now(*engine, kTranslate);
    if (c.refused) {
      ASSERT_FALSE(started) << c.name;
      EXPECT_EQ(started.error().status, c.refused) << c.name;
      EXPECT_EQ(started.error().message, c.message) << c.name;
      EXPECT_EQ(started.error().message.find("sk-secret-value"), std::string::npos) << c.name;
      continue;
    }
    ASSERT_TRUE(started) << c.name << ": " << started.error().message;
    const Drained drained = drain_all(**started);
    EXPECT_EQ(drained.pieces, c.pieces) << c.name;
    EXPECT_EQ(drained.error.value_or(""), c.message) << c.name;
  }
}

std::size_t thread_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// Streams waiting on a slow upstream hold sockets, not threads: twenty of them
// started at once add no thread, and each still gets its whole answer.
TEST(OpenAi, WaitingStreamsHoldNoThread) {
  FakeUpstream upstream;
  upstream.hold();
  auto engine = make_openai(upstream.address(), "m", "k", 10000);
  const std::size_t before = thread_count();

  constexpr int kStreams = 20;
  std::vector<std::optional<StartResult>> started(kStreams);
  auto& io = test_io();
  io.restart();
  for (auto& slot : started)
    engine->start(kTranslate, io.get_executor(), [&slot](StartResult r) { slot = std::move(r); });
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
