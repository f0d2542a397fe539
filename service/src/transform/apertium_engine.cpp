#include "transform/apertium_engine.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "platform/child_process.hpp"

namespace velto::service {
namespace {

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
  for (const auto& pair : pairs) sources_of[normalize_language(pair.target)].insert(normalize_language(pair.source));
  std::map<std::set<std::string>, std::set<std::string>> targets_of;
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
  static const std::regex mode_name("^([a-z]{2,3})-([a-z]{2,3})\\.mode$");
  std::vector<LanguagePair> pairs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(modes_dir, ec)) {
    std::string file = entry.path().filename().string();
    std::smatch m;
    if (std::regex_match(file, m, mode_name)) pairs.push_back({m[1], m[2], m[1].str() + "-" + m[2].str()});
  }
  std::ranges::sort(pairs, {}, &LanguagePair::mode);
  return pairs;
}

std::size_t count_unknown_marks(std::string_view output) {
  std::size_t marks = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    char c = output[i];
    bool word_start = i == 0 || std::isspace(static_cast<unsigned char>(output[i - 1])) ||
                      std::ispunct(static_cast<unsigned char>(output[i - 1]));
    if ((c == '*' || c == '#' || c == '@') && word_start && i + 1 < output.size() &&
        !std::isspace(static_cast<unsigned char>(output[i + 1])))
      ++marks;
  }
  return marks;
}

std::expected<std::string, EngineError> ApertiumEngine::run(const std::string& mode, const std::string& text,
                                                            bool mark_unknown) {
  std::vector<std::string> argv = {config_.command, "-d", config_.modes_dir.parent_path().string(), "-f", "txt"};
  if (!mark_unknown) argv.push_back("-u");
  argv.push_back(mode);
  auto result = run_process(argv, text, std::chrono::milliseconds(config_.timeout_ms));
  if (!result) return std::unexpected(EngineError{502, "Apertium failed: " + result.error()});
  if (result->exit_code != 0) {
    std::string detail = result->err.substr(0, 300);
    return std::unexpected(EngineError{502, "Apertium failed: exit status " + std::to_string(result->exit_code) +
                                                (detail.empty() ? "" : ": " + detail)});
  }
  std::string out = std::move(result->out);
  // Apertium ends its output with a line feed the input did not have.
  if (!out.empty() && out.back() == '\n' && (text.empty() || text.back() != '\n')) out.pop_back();
  return out;
}

std::expected<std::string, EngineError> ApertiumEngine::translate(const std::string& text,
                                                                  const std::string& target) {
  const std::string wanted = normalize_language(target);
  const auto pairs = installed_pairs(config_.modes_dir);
  std::vector<LanguagePair> candidates;
  for (const auto& pair : pairs)
    if (normalize_language(pair.target) == wanted) candidates.push_back(pair);
  if (candidates.empty()) return std::unexpected(EngineError{422, offline_languages_message(pairs, target)});
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return text;

  const LanguagePair* best = &candidates.front();
  if (candidates.size() > 1) {
    std::size_t fewest = SIZE_MAX;
    for (const auto& pair : candidates) {
      auto marked = run(pair.mode, text, true);
      if (!marked) return std::unexpected(marked.error());
      std::size_t marks = count_unknown_marks(*marked);
      if (marks < fewest) { fewest = marks; best = &pair; }
    }
  }
  return run(best->mode, text, false);
}

std::expected<std::unique_ptr<PieceStream>, EngineError> ApertiumEngine::start(const TransformRequest& request) {
  if (request.kind == TransformKind::rewrite && request.mode == "rewrite")
    return std::unexpected(EngineError{501, "The apertium engine translates only; it cannot rewrite"});
  auto translation = translate(request.text, request.target_language);
  if (!translation) return std::unexpected(translation.error());
  return std::make_unique<PrecomputedPieceStream>(split_pieces(*translation, config_.piece_size),
                                                  std::chrono::milliseconds(0));
}

}  // namespace velto::service
