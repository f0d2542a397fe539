#include "translator/transform.hpp"

#include "settings/settings.hpp"

namespace velto::translator {
namespace {

struct Resolved {
  std::string target_language;
  std::string style;
  bool rewrite;
};

Resolved resolve(const TransformRequest& request) {
  // Both are read at the start of the call, the style even for a translation.
  std::string language = request.target_language ? *request.target_language : settings::get_target_language();
  std::string style = request.style ? *request.style : settings::get_rewrite_style();
  const bool rewrite = request.mode == "rewrite" || request.mode == "both";
  return {std::move(language), std::move(style), rewrite};
}

}  // namespace

Result transform_streaming(EventBus& events, const TransformRequest& request) {
  const Resolved r = resolve(request);
  if (r.rewrite) return rewrite_stream(events, request.text, r.target_language, *request.mode, r.style);
  return translate_stream(events, request.text, r.target_language);
}

Result transform_quietly(const TransformRequest& request) {
  const Resolved r = resolve(request);
  if (r.rewrite) return rewrite_sync(request.text, r.target_language, *request.mode, r.style);
  return translate_sync(request.text, r.target_language);
}

}  // namespace velto::translator
