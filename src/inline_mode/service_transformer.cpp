/*
 * Routes an inline request to the service client's rewrite or translation call, fetching
 * credentials anew for each request.
 */
#include "inline_mode/flow.hpp"

#include "auth/token_store.hpp"
#include "base/app.hpp"
#include "settings/settings.hpp"
#include "translator/service_client.hpp"

namespace velto {

InlineTransformer service_transformer(App& app) {
  // Holds App by reference, so the returned transformer must not outlive it.
  return [&app](const TransformRequest& request, const std::function<void(const std::string&)>& on_piece) {
    const translator::Credentials who = translator::current_credentials(app.settings, app.tokens);
    // "both" goes through the rewrite request; any other mode, an unknown one included, becomes a
    // plain translation.
    const bool rewrite = request.action_mode == "rewrite" || request.action_mode == "both";
    const translator::ServiceRequest call =
        rewrite ? translator::rewrite_request(request.text, request.target_language, request.action_mode,
                                              request.rewrite_style, request.instruction)
                : translator::translation_request(request.text, request.target_language, request.instruction);
    return app.service.stream(call, who, on_piece);
  };
}

}  // namespace velto
