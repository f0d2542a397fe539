#pragma once
// The transform commands' behaviour: fill in the target language and style
// from the settings when the caller gives none, then dispatch on `mode`
// (exactly "rewrite" or "both": a rewrite request; anything else or nothing:
// a translation). The stored action mode is not consulted.
#include <optional>
#include <string>

#include "translator/translator.hpp"

namespace velto::translator {

struct TransformRequest {
  std::string text;
  std::optional<std::string> target_language;
  std::optional<std::string> mode;
  std::optional<std::string> style;
};

// `translate`: streams "translation-chunk" / "translation-complete".
Result transform_streaming(EventBus& events, const TransformRequest& request);
// `translate_sync`: no events.
Result transform_quietly(const TransformRequest& request);

}  // namespace velto::translator
