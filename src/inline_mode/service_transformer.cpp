#include "inline_mode/flow.hpp"

#include "base/event_bus.hpp"
#include "translator/translator.hpp"

namespace velto {

// The service client streams its pieces as events; a private bus of this
// stream alone relays them to the caller, who decides whether the panel may
// still see them.
InlineTransformer service_transformer() {
  return [](const TransformRequest& request, const std::function<void(const std::string&)>& on_piece) {
    static const std::string kPiece = "inline-stream-piece";
    static const std::string kEnd = "inline-stream-end";
    EventBus relay;
    relay.listen(kPiece, [&on_piece](const Json& payload) {
      if (payload.is_string()) on_piece(payload.get<std::string>());
    });
    if (request.action_mode == "rewrite" || request.action_mode == "both") {
      return translator::rewrite_stream_with_events(relay, request.text, request.target_language,
                                                    request.action_mode, request.rewrite_style, kPiece, kEnd);
    }
    return translator::translate_stream_with_events(relay, request.text, request.target_language, kPiece, kEnd);
  };
}

}  // namespace velto
