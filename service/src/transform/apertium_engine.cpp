#include "transform/apertium_engine.hpp"

#include <algorithm>
#include <map>
#include <regex>

#include "platform/child_process.hpp"

namespace velto::service {
namespace {

const std::map<std::string, std::string, std::less<>>& two_to_three() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"ar", "ara"}, {"br", "bre"}, {"ca", "cat"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"},
      {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"eu", "eus"}, {"fr", "fra"}, {"gl", "glg"},
      {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ko", "kor"}, {"mk", "mkd"}, {"nb", "nob"},
      {"nl", "nld"}, {"nn", "nno"}, {"oc", "oci"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"},
      {"ru", "rus"}, {"sv", "swe"}, {"uk", "ukr"}, {"zh", "zho"}, {"sr", "hbs"}, {"hr", "hbs"},
      {"bs", "hbs"}, {"hbs", "hbs"}};
  return table;
}

}  // namespace

std::string normalize_language(std::string_view code) {
  std::string lower;
  for (char c : code) {
    if (c == '-' || c == '_') break;  // "pt-BR" -> "pt"
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  auto it = two_to_three().find(lower);
  return it == two_to_three().end() ? lower : it->second;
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
  std::vector<LanguagePair> candidates;
  for (auto& pair : installed_pairs(config_.modes_dir))
    if (normalize_language(pair.target) == wanted) candidates.push_back(std::move(pair));
  if (candidates.empty())
    return std::unexpected(EngineError{422, "No installed Apertium language pair translates into \"" + target + "\""});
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
