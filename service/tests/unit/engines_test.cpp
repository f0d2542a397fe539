/*
 * Covers what turns text into translated or rewritten text: the echo engine, the Apertium engine,
 * the child process runner and the checks on a request body. The engines answer asynchronously, so
 * start_now and drain from the support header run the I/O until each answer is there. The process
 * tests start real programs and look into /proc, so they need Linux. The one real translation is
 * skipped when its language pair is not installed, while the tests of wording and refusals run
 * anywhere.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "transform/apertium_engine.hpp"
#include "transform/request.hpp"
#include "transform/echo_engine.hpp"
#include "platform/child_process.hpp"
#include "engine_test_support.hpp"

namespace velto::service {
namespace {

TEST(SplitPieces, NeverCutsACodePoint) {
  struct Case {
    std::string text;
    std::size_t size;
    std::vector<std::string> pieces;
  };
  // The size counts code points and not bytes: with size 2 the first piece "añ" is three bytes
  // long and the second, "o😀", is five. The last piece takes what is left, and empty text gives no
  // pieces at all.
  const Case cases[] = {
      {"abcdef", 4, {"abcd", "ef"}},
      {"año😀x", 2, {"añ", "o😀", "x"}},
      {"日本語", 1, {"日", "本", "語"}},
      {"", 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_pieces(c.text, c.size), c.pieces) << c.text;
}

TEST(EchoEngine, DocumentedResults) {
  // The first number is the piece size, which is why the stream is compared with split_pieces of
  // size 3 below.
  EchoEngine engine({3, 0});
  struct Case {
    TransformRequest request;
    std::string result;
  };
  // The mark in front shows what the engine was asked for: the target for a translation, the style
  // for a rewrite, and both when the mode is "both". An instruction follows in braces, and without
  // one there are no empty braces.
  const Case cases[] = {
      {{TransformKind::translate, "hola", "en", "", ""}, "[en] hola"},
      {{TransformKind::rewrite, "hey", "en", "rewrite", "formal"}, "[formal] hey"},
      {{TransformKind::rewrite, "hey", "de", "both", "concise"}, "[concise,de] hey"},
      {{TransformKind::translate, "hola", "en", "", "", "Shorter"}, "[en] {Shorter} hola"},
      {{TransformKind::rewrite, "hey", "de", "both", "concise", "Fix grammar only"},
       "[concise,de] {Fix grammar only} hey"},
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
  // A shell would expand $(...) and cut the line at the semicolon. Getting both back unchanged
  // shows that the arguments go to the program as they are.
  auto echoed = run_process({"printf", "%s|%s", "$(echo injected)", "a;b"}, "", std::chrono::seconds(5));
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(echoed->out, "$(echo injected)|a;b");

  const std::string big(1 << 20, 'x');  // more than a pipe holds, both ways
  // The program cat writes while it still reads. If run_process sent all of its input before
  // reading any output, both pipes would fill up and the two sides would wait for each other until
  // the time limit.
  auto copied = run_process({"cat"}, big, std::chrono::seconds(10));
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->out.size(), big.size());

  auto slow = run_process({"sleep", "5"}, "", std::chrono::milliseconds(200));
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().find("longer than"), std::string::npos);
  // A missing program may be reported as an error or as a non-zero exit code, and either passes.
  // What must not happen is a result with exit code 0.
  EXPECT_FALSE(run_process({"/nonexistent/program"}, "", std::chrono::seconds(1)) &&
               run_process({"/nonexistent/program"}, "", std::chrono::seconds(1))->exit_code == 0);
}

// Running, as opposed to gone or a zombie nobody has reaped yet.
bool process_running(pid_t pid) {
  // When the process is gone the file cannot be opened, the text stays empty and the check below
  // answers false.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The line reads like "812 (sleep) S 1": the state letter stands two places after the
  // parenthesis that closes the name. The search starts from the end because a name may itself
  // contain parentheses.
  auto paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size()) return false;
  const char state = text[paren + 2];
  return state != 'Z' && state != 'X';
}

// A hung engine: a wrapper whose pipeline child keeps running, and one that
// closes its output and then hangs. Both end at the limit, children included.
TEST(ChildProcess, AHungChildAndWhatItStartedAreKilledAtTheTimeLimit) {
  // The shell writes the id of its background child here, since run_process gives no way to learn
  // it.
  const auto pid_file = std::filesystem::temp_directory_path() / ("velto-hung-" + std::to_string(::getpid()));
  struct Case {
    const char* why;
    std::string script;
  };
  // In both scripts $! is the id of the background sleep, and wait keeps the shell itself alive.
  // In the first the sleep inherits the output pipe, so killing the shell alone would leave the
  // pipe open. In the second the output ends at once, which must not be taken for the end of the
  // program.
  const Case cases[] = {
      {"grandchild holds the output open", "sleep 30 & echo $! > " + pid_file.string() + "; wait"},
      {"output closed, still running", "exec >/dev/null 2>&1; sleep 30 & echo $! > " + pid_file.string() + "; wait"},
  };
  for (const auto& c : cases) {
    // An id left by the case before would let this one pass without its own child having been
    // looked at.
    std::filesystem::remove(pid_file);
    const auto started = std::chrono::steady_clock::now();
    auto hung = run_process({"sh", "-c", c.script}, "", std::chrono::milliseconds(300));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(hung) << c.why;
    // The limit is 300 milliseconds and the child sleeps for 30 seconds. Anything under 10 seconds
    // shows that nobody waited for the child, with room for a slow machine.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.why;
    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    ASSERT_TRUE(in >> grandchild) << c.why;
    bool gone = false;
    // A killed process may take a moment to disappear, so it is polled for up to 200 times 10
    // milliseconds, about two seconds.
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = !process_running(grandchild);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << c.why << ": pid " << grandchild << " still runs";
  }
  std::filesystem::remove(pid_file);
}

TEST(Apertium, LanguageCodesAndUnknownMarks) {
  // Two-letter codes become three-letter ones, letter case is ignored and a region such as BR is
  // dropped, so different spellings lead to the same installed pair.
  EXPECT_EQ(normalize_language("en"), "eng");
  EXPECT_EQ(normalize_language("ENG"), "eng");
  EXPECT_EQ(normalize_language("pt-BR"), "por");
  EXPECT_EQ(language_name("es"), "Spanish");
  EXPECT_EQ(language_name("hbs"), "Serbo-Croatian");
  EXPECT_EQ(language_name("xx"), "\"xx\"");
  // The four are *Hello, *my, #went and @x. A mark counts at the start of a word: the star inside
  // a*b and the one standing alone between spaces do not.
  EXPECT_EQ(count_unknown_marks("*Hello *my friend, #went @x a*b 5 * 3"), 4u);
}

TEST(Apertium, TranslatesSpanishIntoEnglishWhenThePairIsInstalled) {
  ApertiumEngineConfig config;
  bool has_pair = false;
  // Looks for the one pair the sentence below needs; the engine may find others installed, which
  // does no harm.
  for (const auto& pair : installed_pairs(config.modes_dir)) has_pair |= pair.mode == "spa-eng";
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
  // A position of 0 means that the message begins with this sentence. What follows depends on the
  // pairs installed on the machine, so it is left unchecked.
  EXPECT_EQ(unreachable.error().message.find("No offline translation into Japanese. "), 0u)
      << unreachable.error().message;
  // Rewriting is beyond this engine whatever is installed, hence 501, while a language it cannot
  // reach gives 422.
  EXPECT_EQ(start_now(engine, {TransformKind::rewrite, "hola", "en", "rewrite", "casual"}).error().status, 501);
}

// An instruction is refused before any pair runs, whatever pairs are installed.
TEST(Apertium, AnInstructionIsRefusedNotIgnored) {
  ApertiumEngine engine({});
  // One request of each kind, because translation and rewriting could refuse on different paths.
  // The rewrite would be answered with 501 anyway, so the text of the message is checked as well.
  for (const TransformRequest& request :
       {TransformRequest{TransformKind::translate, "hola", "en", "", "", "More formal"},
        TransformRequest{TransformKind::rewrite, "hola", "en", "both", "casual", "Shorter"}}) {
    const auto refused = start_now(engine, request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 501);
    EXPECT_NE(refused.error().message.find("cannot follow instructions"), std::string::npos);
  }
}

TEST(TransformRequestBody, InstructionIsOptionalAndChecked) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> instruction;
  };
  // An instruction of nullopt means that the body must be refused. A missing field is not an error
  // and reads as empty text. Line breaks and tabs are allowed but the escape character is not, and
  // the longest accepted text is 1000 characters, with 1001 refused.
  const Case cases[] = {
      {"absent", R"({"text":"hi","target_language":"en"})", ""},
      {"given", R"({"text":"hi","target_language":"en","instruction":"Shorter"})", "Shorter"},
      {"lines_and_tabs", "{\"text\":\"hi\",\"target_language\":\"en\",\"instruction\":\"a\\nb\\tc\"}", "a\nb\tc"},
      {"not_a_string", R"({"text":"hi","target_language":"en","instruction":["x"]})", std::nullopt},
      {"escape_character", R"({"text":"hi","target_language":"en","instruction":"x\u001b[2J"})", std::nullopt},
      {"too_long", R"({"text":"hi","target_language":"en","instruction":")" + std::string(1001, 'a') + "\"}",
       std::nullopt},
      {"longest", R"({"text":"hi","target_language":"en","instruction":")" + std::string(1000, 'a') + "\"}",
       std::string(1000, 'a')},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_transform_request(TransformKind::translate, c.body);
    // Must stop the test on a difference: the comparison below reads c.instruction when parsing
    // succeeded and the error when it did not, and it relies on the two agreeing.
    ASSERT_EQ(parsed.has_value(), c.instruction.has_value()) << c.name;
    const std::string refusal =
        c.name == std::string("not_a_string") ? "Field must be a string: instruction" : "Invalid instruction";
    EXPECT_EQ(parsed ? parsed->instruction : parsed.error(), parsed ? *c.instruction : refusal) << c.name;
  }
}

TEST(Apertium, AnUnreachableTargetNamesTheOfflineLanguages) {
  // Two- and three-letter codes are mixed on purpose, so eu-en has to count as a pair into English
  // along with spa-eng and cat-eng. The names come out in alphabetical order and not in the order
  // of the list, and targets that share the same source are put into one group.
  const std::vector<LanguagePair> pairs = {{"spa", "eng", "spa-eng"}, {"cat", "eng", "cat-eng"},
                                           {"eng", "spa", "eng-spa"}, {"eng", "cat", "eng-cat"},
                                           {"eu", "en", "eu-en"},     {"en", "gl", "en-gl"}};
  EXPECT_EQ(offline_languages_message(pairs, "de"),
            "No offline translation into German. Offline, this service translates into English from Basque, "
            "Catalan and Spanish; into Catalan, Galician and Spanish from English. An OpenAI-compatible engine "
            "adds every other language.");
  // With no pairs there is nothing to list, so the middle sentence changes, while the opening and
  // the closing advice stay the same.
  EXPECT_EQ(offline_languages_message({}, "en"),
            "No offline translation into English. This service has no offline language pair installed. An "
            "OpenAI-compatible engine adds every other language.");
}

}  // namespace
}  // namespace velto::service
