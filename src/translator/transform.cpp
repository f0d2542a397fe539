#include "translator/transform.hpp"

#include "settings/settings.hpp"

namespace velto::translator {

ServiceRequest resolve_transform(const TransformRequest& request, settings::SettingsStore& settings) {
  // Both are read at the start of the call, the style even for a translation.
  std::string language = request.target_language ? *request.target_language : settings.get_target_language();
  std::string style = request.style ? *request.style : settings.get_rewrite_style();
  std::string instruction = request.instruction.value_or("");
  if (request.mode == "rewrite" || request.mode == "both") {
    return rewrite_request(request.text, std::move(language), *request.mode, std::move(style), std::move(instruction));
  }
  return translation_request(request.text, std::move(language), std::move(instruction));
}

}  // namespace velto::translator
