#pragma once
// The transform commands' request: fill in the target language and style
// from the settings when the caller gives none (the instruction only when
// given: a caller that names none asks for none), then choose on `mode`
// (exactly "rewrite" or "both": a rewrite request; anything else or nothing:
// a translation). The stored action mode is not consulted.
#include <optional>
#include <string>

#include "translator/service_client.hpp"

namespace velto::translator {

struct TransformRequest {
  std::string text;
  std::optional<std::string> target_language;
  std::optional<std::string> mode;
  std::optional<std::string> style;
  std::optional<std::string> instruction;  // its text
};

ServiceRequest resolve_transform(const TransformRequest& request, settings::SettingsStore& settings);

}  // namespace velto::translator
