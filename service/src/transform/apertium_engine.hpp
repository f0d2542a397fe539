// Offline translation with Debian's Apertium language pairs. The pairs are the
// "<src>-<dst>.mode" files of the modes directory; the source language of a
// text is the one, among the installed pairs into the target, whose output
// carries the fewest unknown-word marks. Apertium runs as a child process with
// a fixed argument list; the text goes through its standard input.
#pragma once

#include <string>
#include <vector>

#include "config.hpp"
#include "transform/engine.hpp"
#include "transform/languages.hpp"

namespace velto::service {

struct LanguagePair {
  std::string source;  // as named by the mode file, e.g. "spa"
  std::string target;
  std::string mode;  // "spa-eng"
};

std::vector<LanguagePair> installed_pairs(const std::filesystem::path& modes_dir);

// The answer to a target no installed pair reaches, as a reader sees it: which
// languages this service translates offline, and that an OpenAI-compatible
// engine adds the rest.
std::string offline_languages_message(const std::vector<LanguagePair>& pairs, std::string_view target);

// Counts Apertium's unknown/untranslatable marks (*, #, @) that start a word.
std::size_t count_unknown_marks(std::string_view output);

class ApertiumEngine final : public Engine {
 public:
  explicit ApertiumEngine(ApertiumEngineConfig config) : config_(std::move(config)) {}
  std::string_view name() const override { return "apertium"; }
  void start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) override;

  // The whole translation, or an error, given to `done` on `executor`. The
  // candidate pairs run side by side.
  using Translated = std::function<void(std::expected<std::string, EngineError>)>;
  void translate(const std::string& text, const std::string& target, Executor executor, Translated done);

 private:
  void run(Executor executor, const std::string& mode, const std::string& text, bool mark_unknown, Translated done);
  ApertiumEngineConfig config_;
};

}  // namespace velto::service
