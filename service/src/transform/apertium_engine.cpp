/*
 * Translates by running the apertium command once per language pair, choosing the source language
 * by trial. A request enters through start, which turns away what the engine cannot do and hands
 * the rest to translate. That lists the mode files afresh, keeps the pairs into the target and, if
 * several remain, runs them all with unknown-word marks on, then runs the pair with the fewest
 * marks again without them. The callback is moved along this chain and receives either one error
 * or the whole text, which start cuts into pieces. The engine must outlive a race, whose callbacks
 * use it.
 */
#include "transform/apertium_engine.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include <boost/asio/post.hpp>

#include "platform/child_process.hpp"

namespace velto::service {
namespace {

// Sorts by display name, not by code, and joins as "A", "A and B" or "A, B and C".
std::string join_names(const std::set<std::string>& codes) {
  std::vector<std::string> names;
  for (const auto& code : codes) names.push_back(language_name(code));
  std::ranges::sort(names);
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return out;
}

}  // namespace

std::string offline_languages_message(const std::vector<LanguagePair>& pairs, std::string_view target) {
  std::string message = "No offline translation into " + language_name(target) + ". ";
  // Targets grouped by the languages that reach them: "into X and Y from Z".
  std::map<std::string, std::set<std::string>> sources_of;
  // Both codes are normalized, so mode files that spell one language differently fall together and
  // the sets drop the duplicates.
  for (const auto& pair : pairs) sources_of[normalize_language(pair.target)].insert(normalize_language(pair.source));
  std::map<std::set<std::string>, std::set<std::string>> targets_of;
  // Turns the map round, keyed by the whole source set: if two targets are each reached from
  // Spanish alone, they share one clause, while a target reached from Spanish and French gets its
  // own.
  for (const auto& [into, from] : sources_of) targets_of[from].insert(into);
  if (targets_of.empty()) {
    message += "This service has no offline language pair installed.";
  } else {
    message += "Offline, this service translates";
    bool first = true;
    for (const auto& [from, into] : targets_of) {
      message += std::string(first ? " " : "; ") + "into " + join_names(into) + " from " + join_names(from);
      first = false;
    }
    message += ".";
  }
  return message + " An OpenAI-compatible engine adds every other language.";
}

std::vector<LanguagePair> installed_pairs(const std::filesystem::path& modes_dir) {
  // Accepts just two codes of two or three lowercase letters: "spa-eng.mode" gives spa, eng and
  // "spa-eng", while "spa-eng-x.mode" is skipped.
  static const std::regex mode_name("^([a-z]{2,3})-([a-z]{2,3})\\.mode$");
  std::vector<LanguagePair> pairs;
  std::error_code ec;
  // A directory that cannot be opened gives an empty range through ec, so the caller sees no
  // installed pairs instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(modes_dir, ec)) {
    // A named string is needed because the match holds iterators into it.
    std::string file = entry.path().filename().string();
    std::smatch m;
    if (std::regex_match(file, m, mode_name)) pairs.push_back({m[1], m[2], m[1].str() + "-" + m[2].str()});
  }
  // Directory order is unspecified; sorting makes the candidate order, and so the winner of a tie
  // in translate, the same on each call.
  std::ranges::sort(pairs, {}, &LanguagePair::mode);
  return pairs;
}

std::size_t count_unknown_marks(std::string_view output) {
  std::size_t marks = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    // A mark counts at the start, after a space or after punctuation, and only if a non-space
    // follows. "*casa 2 * 3 a*b" gives 1: the second star has a space after it, the third a letter
    // before it.
    bool word_start = i == 0 || std::isspace(static_cast<unsigned char>(output[i - 1])) ||
                      std::ispunct(static_cast<unsigned char>(output[i - 1]));
    if ((c == '*' || c == '#' || c == '@') && word_start && i + 1 < output.size() &&
        !std::isspace(static_cast<unsigned char>(output[i + 1])))
      ++marks;
  }
  return marks;
}

void ApertiumEngine::run(Executor executor, const std::string& mode, const std::string& text, bool mark_unknown,
                         Translated done) {
  // The -d option takes the directory above the modes directory, hence parent_path:
  // "/usr/share/apertium/modes" gives "/usr/share/apertium".
  std::vector<std::string> argv = {config_.command, "-d", config_.modes_dir.parent_path().string(), "-f", "txt"};
  // With -u Apertium leaves out the marks on unknown words; the race needs them, a reader does
  // not.
  if (!mark_unknown) argv.push_back("-u");
  argv.push_back(mode);
  run_process_async(executor, argv, text, std::chrono::milliseconds(config_.timeout_ms),
                    [text, done = std::move(done)](std::expected<ProcessResult, std::string> result) {
                      if (!result) return done(std::unexpected(EngineError{502, "Apertium failed: " + result.error()}));
                      if (result->exit_code != 0) {
                        std::string detail = result->err.substr(0, 300);
                        return done(std::unexpected(EngineError{502, "Apertium failed: exit status " +
                                                                         std::to_string(result->exit_code) +
                                                                         (detail.empty() ? "" : ": " + detail)}));
                      }
                      std::string out = std::move(result->out);
                      // Apertium ends its output with a line feed the input did not have.
                      if (!out.empty() && out.back() == '\n' && (text.empty() || text.back() != '\n')) out.pop_back();
                      done(std::move(out));
                    });
}

void ApertiumEngine::translate(const std::string& text, const std::string& target, Executor executor, Translated done) {
  const std::string wanted = normalize_language(target);
  const auto pairs = installed_pairs(config_.modes_dir);
  std::vector<LanguagePair> candidates;
  for (const auto& pair : pairs)
    if (normalize_language(pair.target) == wanted) candidates.push_back(pair);
  // Posts the answer, so done does not run inside translate. It moves done away, so it may be used
  // once, and only on a path that returns.
  auto finish = [executor, &done](std::expected<std::string, EngineError> result) {
    boost::asio::post(executor, [done = std::move(done), result = std::move(result)] { done(result); });
  };
  if (candidates.empty()) return finish(std::unexpected(EngineError{422, offline_languages_message(pairs, target)}));
  // Blank text comes back unchanged without a process, but only after the target check, so an
  // unreachable target is an error even then.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return finish(text);
  if (candidates.size() == 1) return run(executor, candidates.front().mode, text, false, std::move(done));

  // Every candidate source at once; the one with the fewest unknown words wins.
  struct Race {
    std::vector<LanguagePair> candidates;
    // One slot per candidate, in the same order.
    std::vector<std::size_t> marks;
    std::size_t pending;
    std::optional<EngineError> failure;
    Translated done;
  };
  // Shared by all the callbacks and freed with the last of them.
  auto race = std::make_shared<Race>(Race{candidates, std::vector<std::size_t>(candidates.size(), SIZE_MAX),
                                          candidates.size(), std::nullopt, std::move(done)});
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    run(executor, candidates[i].mode, text, true,
        [this, race, i, text, executor](std::expected<std::string, EngineError> marked) {
          if (marked)
            race->marks[i] = count_unknown_marks(*marked);
          else if (!race->failure)
            race->failure = marked.error();
          // Only the last run to finish goes on; the earlier ones just leave their count or error.
          if (--race->pending > 0) return;
          // One failed candidate fails the whole translation, even if others succeeded; the first
          // error recorded is the one reported.
          if (race->failure) return race->done(std::unexpected(*race->failure));
          // min_element returns the first minimum: marks of 3, 1, 1 pick index 1, the earlier mode
          // name.
          const auto best = std::ranges::min_element(race->marks) - race->marks.begin();
          run(executor, race->candidates[best].mode, text, false, std::move(race->done));
        });
  }
}

void ApertiumEngine::start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) {
  // A rule-based translator has nothing to follow an instruction with:
  // refuse rather than answer as if it had been followed.
  if (!request.instruction.empty()) {
    return boost::asio::post(executor, [done = std::move(done)] {
      done(std::unexpected(
          EngineError{501, "The apertium engine cannot follow instructions; an OpenAI-compatible engine can"}));
    });
  }
  // Only the mode "rewrite" is refused; a rewrite request with another mode goes on to be
  // translated.
  if (request.kind == TransformKind::rewrite && request.mode == "rewrite") {
    return boost::asio::post(executor, [done = std::move(done)] {
      done(std::unexpected(EngineError{501, "The apertium engine translates only; it cannot rewrite"}));
    });
  }
  translate(request.text, request.target_language, executor,
            [executor, piece_size = config_.piece_size,
             done = std::move(done)](std::expected<std::string, EngineError> translation) {
              if (!translation) return done(std::unexpected(translation.error()));
              // Splitting starts once the whole translation is there, so no piece is sent before
              // Apertium has succeeded.
              done(std::make_unique<PrecomputedPieceStream>(split_pieces(*translation, piece_size),
                                                            std::chrono::milliseconds(0), executor));
            });
}

}  // namespace velto::service
