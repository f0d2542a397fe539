// What the openai engine reads from and writes to an OpenAI-compatible server,
// in the dialects of the servers people run: the streamed answer (llama.cpp's
// server, Ollama, the hosted API and proxies), its base address, its model
// list and its error bodies.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transform/chat_stream_reader.hpp"
#include "transform/model_server.hpp"

namespace velto::service {
namespace {

struct Read {
  std::vector<std::string> pieces;
  bool complete = false;
  bool read_any = false;
  std::optional<std::string> error;
  bool operator==(const Read&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Read& read) {
  out << "pieces [";
  for (const auto& piece : read.pieces) out << '"' << piece << "\" ";
  return out << "] complete " << read.complete << " read_any " << read.read_any << " error "
             << read.error.value_or("(none)");
}

// Reads `body` fed in the given parts.
Read read_parts(const std::vector<std::string_view>& parts) {
  ChatStreamReader reader;
  Read out;
  for (auto part : parts) reader.feed(part, out.pieces);
  reader.finish(out.pieces);
  out.complete = reader.complete();
  out.read_any = reader.read_any();
  out.error = reader.error();
  return out;
}

// The same body read whole, byte by byte and cut in two at every place: a
// server's writes (and TCP) split an answer anywhere.
void expect_every_split_reads(const std::string& body, const Read& expected, const char* name) {
  EXPECT_EQ(read_parts({body}), expected) << name << ": whole";
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(std::string_view(body).substr(i, 1));
  EXPECT_EQ(read_parts(bytes), expected) << name << ": byte by byte";
  for (std::size_t cut = 1; cut < body.size(); ++cut) {
    const std::string_view all(body);
    const Read got = read_parts({all.substr(0, cut), all.substr(cut)});
    if (got != expected) {
      ADD_FAILURE() << name << ": cut at " << cut << ": " << got;
      return;
    }
  }
}

std::string chunk(const std::string& delta_json, const std::string& finish = "null") {
  return R"({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1735000000,"model":"local",)"
         R"("choices":[{"index":0,"delta":)" +
         delta_json + R"(,"finish_reason":)" + finish + "}]}";
}

TEST(ChatStreamReader, TheDialectsOfLocalAndHostedServers) {
  const std::string usage = R"({"choices":[],"usage":{"completion_tokens":2,"prompt_tokens":9,"total_tokens":11}})";
  struct Case {
    const char* name;
    std::string body;
    Read read;
  };
  const Case cases[] = {
      {"llama.cpp: a role-only first chunk, content, a finish chunk, a usage chunk, [DONE]",
       "data: " + chunk(R"({"role":"assistant","content":null})") + "\n\n" + "data: " + chunk(R"({"content":"Bon"})") +
           "\n\n" + "data: " + chunk(R"({"content":"jour 😀"})") + "\n\n" + "data: " + chunk("{}", "\"stop\"") + "\n\n" +
           "data: " + usage + "\n\n" + "data: [DONE]\n\n",
       {{"Bon", "jour 😀"}, true, true, std::nullopt}},
      {"Ollama: the role in every delta, an empty last content with finish_reason stop",
       "data: " + chunk(R"({"role":"assistant","content":"Hal"})") + "\n\n" +
           "data: " + chunk(R"({"role":"assistant","content":"lo"})") + "\n\n" +
           "data: " + chunk(R"({"role":"assistant","content":""})", "\"stop\"") + "\n\n" + "data: [DONE]\n\n",
       {{"Hal", "lo"}, true, true, std::nullopt}},
      {"no space after data:, CR LF line ends",
       "data:" + chunk(R"({"content":"a"})") + "\r\n\r\ndata:" + chunk(R"({"content":"b"})") +
           "\r\n\r\ndata:[DONE]\r\n\r\n",
       {{"a", "b"}, true, true, std::nullopt}},
      {"CR line ends",
       "data: " + chunk(R"({"content":"a"})") + "\r\rdata: [DONE]\r\r",
       {{"a"}, true, true, std::nullopt}},
      {"keep-alive comments and the fields that carry no text",
       ": keep-alive\n\nid: 1\nretry: 3000\nevent: message\ndata: " + chunk(R"({"content":"x"})") +
           "\n\n: ping\n\n: OPENROUTER PROCESSING\n\ndata: [DONE]\n\n",
       {{"x"}, true, true, std::nullopt}},
      {"an event's data over two data lines",
       "data: {\"choices\":[{\"index\":0,\ndata: \"delta\":{\"content\":\"ab\"}}]}\n\ndata: [DONE]\n\n",
       {{"ab"}, true, true, std::nullopt}},
      {"an event's data over two data lines, CR LF",
       "data: {\"choices\":[{\"index\":0,\r\ndata: \"delta\":{\"content\":\"ab\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n",
       {{"ab"}, true, true, std::nullopt}},
      {"chunks without blank lines between them",
       "data: " + chunk(R"({"content":"a"})") + "\ndata: " + chunk(R"({"content":"b"})") + "\ndata: [DONE]\n",
       {{"a", "b"}, true, true, std::nullopt}},
      {"null, empty and non-text content are no pieces",
       "data: " + chunk(R"({"content":null})") + "\n\ndata: " + chunk(R"({"content":""})") + "\n\ndata: " +
           chunk(R"({"content":5})") + "\n\ndata: " + chunk(R"({"content":"x"})") + "\n\ndata: [DONE]\n\n",
       {{"x"}, true, true, std::nullopt}},
      {"the choice with index 0",
       R"(data: {"choices":[{"index":1,"delta":{"content":"no"}},{"index":0,"delta":{"content":"yes"}}]})"
       "\n\n",
       {{"yes"}, false, true, std::nullopt}},
      {"broken JSON is skipped",
       "data: {broken\n\ndata: " + chunk(R"({"content":"ok"})") + "\n\ndata: [DONE]\n\n",
       {{"ok"}, true, true, std::nullopt}},
      {"an error object in the stream (Ollama, the hosted API) ends it",
       "data: " + chunk(R"({"content":"a"})") + "\n\n" +
           R"(data: {"error":{"message":"model runner crashed","type":"api_error"}})"
           "\n\n" +
           "data: " + chunk(R"({"content":"late"})") + "\n\n",
       {{"a"}, false, true, "model runner crashed"}},
      {"llama.cpp's error line",
       "data: " + chunk(R"({"content":"a"})") + "\n\n" +
           R"(error: {"code":500,"message":"the context is full","type":"server_error"})"
           "\n\n",
       {{"a"}, false, true, "the context is full"}},
      {"an error event", "event: error\ndata: {\"message\":\"overloaded\"}\n\n", {{}, false, false, "overloaded"}},
      {"an error without a message",
       R"(data: {"error":{"message":""}})"
       "\n\n",
       {{}, false, true, "the model server reported an error"}},
      {"cut without [DONE] or a finish_reason",
       "data: " + chunk(R"({"content":"Bon"})") + "\n\n",
       {{"Bon"}, false, true, std::nullopt}},
      {"finished, then cut before [DONE]",
       "data: " + chunk(R"({"content":"a"})") + "\n\ndata: " + chunk("{}", "\"length\"") + "\n\n",
       {{"a"}, true, true, std::nullopt}},
      {"a last line without its line feed",
       "data: " + chunk(R"({"content":"a"})") + "\n\ndata: [DONE]",
       {{"a"}, true, true, std::nullopt}},
      {"nothing is read after [DONE]",
       "data: [DONE]\n\ndata: " + chunk(R"({"content":"late"})") + "\n\n",
       {{}, true, true, std::nullopt}},
      {"a server that ignored \"stream\": one completion",
       "\n"
       R"({"id":"x","object":"chat.completion",)"
       R"("choices":[{"index":0,"message":{"role":"assistant","content":"Hallo"},"finish_reason":"stop"}]})",
       {{"Hallo"}, true, true, std::nullopt}},
      {"an error as the whole answer",
       R"({"error":{"message":"bad model","code":400}})",
       {{}, false, false, "bad model"}},
      {"a JSON document that is no completion",
       R"({"status":"ok"})",
       {{}, false, false, "the model server's answer is no chat completion"}},
      {"a web page is no answer", "<html><body>Hello</body></html>\n", {{}, false, false, std::nullopt}},
      {"an empty body", "", {{}, false, false, std::nullopt}},
  };
  for (const auto& c : cases) expect_every_split_reads(c.body, c.read, c.name);
}

TEST(ChatStreamReader, AnOversizedLineIsDroppedNotHeld) {
  const std::string huge = "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(1 << 20, 'x') + "\"}}]}\n\n";
  EXPECT_EQ(read_parts({huge, "data: " + chunk(R"({"content":"ok"})") + "\n\ndata: [DONE]\n\n"}),
            (Read{{"ok"}, true, true, std::nullopt}));
}

TEST(UpstreamErrors, TheMessageOfARefusalBody) {
  struct Case {
    const char* name;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"Ollama",
       R"({"error":{"message":"model \"llama3\" not found, try pulling it first","type":"api_error",)"
       R"("param":null,"code":null}})",
       "model \"llama3\" not found, try pulling it first"},
      {"llama.cpp", R"({"error":{"code":503,"message":"Loading model","type":"unavailable_error"}})", "Loading model"},
      {"an error string", R"({"error":"quota exceeded"})", "quota exceeded"},
      {"a message", R"({"message":"Unauthorized"})", "Unauthorized"},
      {"a detail (FastAPI servers)", R"({"detail":"Not Found"})", "Not Found"},
      {"an error without a message", R"({"error":{"code":503}})", R"({"code":503})"},
      {"plain text", "Bad Gateway\r\n", "Bad Gateway"},
      {"bytes that are no UTF-8 are replaced", "bad \xff\xc3 byte \xed\xa0\x80!",
       "bad \uFFFD\uFFFD byte \uFFFD\uFFFD\uFFFD!"},
      {"a long text is cut", std::string(1000, 'e'), std::string(300, 'e') + "..."},
      {"cut at a character", std::string(299, 'e') + "éé", std::string(299, 'e') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(upstream_error_message(c.body), c.message) << c.name;
}

TEST(ModelServer, TheApiBaseOfTheAddressAUserWrites) {
  struct Case {
    const char* address;
    const char* base;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/v1"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/v1"},
      {"http://127.0.0.1:8080/v1", "http://127.0.0.1:8080/v1"},
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1"},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1"},
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434/v1"},
      {"http://127.0.0.1:8080/v1/chat/completions", "http://127.0.0.1:8080/v1"},
      {"HTTP://localhost:8080//", "http://localhost:8080/v1"},
      {" http://[::1]:8080 ", "http://[::1]:8080/v1"},
      {"https://api.openai.com/v1", "https://api.openai.com/v1"},
      {"https://openrouter.ai/api/v1/", "https://openrouter.ai/api/v1"},
      {"http://models.lan/llm", "http://models.lan/llm"},
  };
  for (const auto& c : cases) {
    auto base = api_base_url(c.address);
    ASSERT_TRUE(base) << c.address << ": " << base.error();
    EXPECT_EQ(*base, c.base) << c.address;
  }
  for (const char* bad : {"127.0.0.1:8080", "localhost:11434/v1", "ftp://host/v1", "file:///etc/passwd", "http://",
                          "http:///v1", "http://host/v1?api-version=1", "http://host/v1#x", ""}) {
    auto base = api_base_url(bad);
    EXPECT_FALSE(base) << bad << " gave " << base.value_or("");
    if (!base) {
      EXPECT_NE(base.error().find("openai.base_url"), std::string::npos) << base.error();
    }
  }
}

TEST(ModelServer, AddressesInTheLogCarryNoPassword) {
  EXPECT_EQ(redacted_url("http://user:secret@127.0.0.1:8080/v1"), "http://***@127.0.0.1:8080/v1");
  EXPECT_EQ(redacted_url("http://127.0.0.1:8080/v1/a@b"), "http://127.0.0.1:8080/v1/a@b");
  EXPECT_EQ(redacted_url("http://127.0.0.1:8080/v1"), "http://127.0.0.1:8080/v1");
}

TEST(ModelServer, TheModelsAServerLists) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    const char* body;
    std::optional<Names> names;
  };
  const Case cases[] = {
      {"the hosted API", R"({"object":"list","data":[{"id":"gpt-4o-mini","object":"model"},{"id":"gpt-4o"}]})",
       Names{"gpt-4o-mini", "gpt-4o"}},
      {"Ollama",
       R"({"object":"list","data":[{"id":"llama3.1:latest","object":"model","created":1735000000,)"
       R"("owned_by":"library"}]})",
       Names{"llama3.1:latest"}},
      {"llama.cpp (both lists)",
       R"({"models":[{"name":"local","model":"local","type":"model"}],"object":"list",)"
       R"("data":[{"id":"local","object":"model","owned_by":"llamacpp","meta":{"n_vocab":32000}}]})",
       Names{"local"}},
      {"only a models list", R"({"models":[{"name":"qwen2.5:7b"},{"model":"phi3:latest"}]})",
       Names{"qwen2.5:7b", "phi3:latest"}},
      {"an empty list", R"({"object":"list","data":[]})", Names{}},
      {"entries without a name are skipped", R"({"data":[{"object":"model"},"x",{"id":"m"}]})", Names{"m"}},
      {"an array", "[]", std::nullopt},
      {"no list", R"({"object":"list"})", std::nullopt},
      {"no JSON", "<html>Not Found</html>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(listed_models(c.body), c.names) << c.name;
}

TEST(ModelServer, WhetherTheConfiguredModelIsListed) {
  using Names = std::vector<std::string>;
  struct Case {
    Names listed;
    const char* model;
    bool offered;
  };
  const Case cases[] = {
      {{"llama3.1:latest"}, "llama3.1", true},  // Ollama's own reading of a name without a tag
      {{"llama3.1"}, "llama3.1:latest", true},
      {{"qwen2.5:7b", "llama3.1:8b"}, "llama3.1", false},
      {{"local"}, "local", true},
      {{"Local"}, "local", false},
      {{"models/qwen.gguf"}, "qwen.gguf", false},
      {{"hf.co/user/repo:Q4_K_M"}, "hf.co/user/repo:Q4_K_M", true},
      {{"registry:5000/team/model:latest"}, "registry:5000/team/model", true},
      {{}, "anything", false},
  };
  for (const auto& c : cases) EXPECT_EQ(offers_model(c.listed, c.model), c.offered) << c.model;
  EXPECT_EQ(offered_models_text({"a", "b:7b"}), "\"a\", \"b:7b\"");
  EXPECT_EQ(offered_models_text({}), "no model");
  EXPECT_EQ(offered_models_text(Names(12, "m")), R"("m", "m", "m", "m", "m", "m", "m", "m", "m", "m" and 2 more)");
}

}  // namespace
}  // namespace velto::service
