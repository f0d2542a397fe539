#include "app/stored_session.hpp"

#include "app/startup.hpp"
#include "auth/session_store.hpp"
#include "auth/token_store.hpp"
#include "base/concat.hpp"
#include "base/log_line.hpp"
#include "translator/service_client.hpp"

namespace velto {

std::optional<std::chrono::milliseconds> keep_stored_session_once(App& app, const SessionRefresher* refresh) {
  if (app.sessions.held_by_page()) return std::nullopt;
  const translator::ServiceConfig service = app.service.service_config();
  const std::optional<std::string> item = app.sessions.session_item(service.base_url);
  const std::optional<auth::SessionTokens> stored = item ? auth::session_tokens(*item) : std::nullopt;
  if (!stored) return std::nullopt;
  const auto now = std::chrono::milliseconds(app.clock.now_millis());
  const auto expires = std::chrono::milliseconds(std::chrono::seconds(stored->expires_at));
  if (expires - now > kRefreshMargin) {
    app.tokens.set_token(stored->access_token);
    return expires - now - kRefreshMargin;
  }
  if (!refresh) return std::chrono::milliseconds(0);
  auto refreshed = (*refresh)(service.base_url, service.api_key, stored->refresh_token);
  const std::optional<auth::SessionTokens> fresh = refreshed ? auth::session_tokens(*refreshed) : std::nullopt;
  if (!fresh) {
    log_err(concat("[Session] ", refreshed ? "The refreshed session holds no token" : refreshed.error(),
                   "; trying again shortly"));
    return std::chrono::milliseconds(kRefreshRetry);
  }
  // A page that took the session meanwhile refreshed it itself: its tokens stay.
  auto replaced = app.sessions.replace_refreshed(service.base_url, stored->refresh_token, *refreshed);
  if (!replaced) log_err(concat("[Session] ", replaced.error()));
  if (replaced && !*replaced) return std::nullopt;
  app.tokens.set_token(fresh->access_token);
  log_out("[Session] The stored session was refreshed");
  return std::chrono::milliseconds(0);  // look again: the next wait is the new token's
}

void keep_stored_session(App& app, SessionRefresher refresh) {
  // A token still valid is in place before this returns; a refresh, which
  // waits for the service, is the thread's.
  auto next = keep_stored_session_once(app, nullptr);
  if (!next) return;
  start_thread([&app, refresh = std::move(refresh), next]() mutable {
    while (next) {
      app.clock.sleep_for(*next);
      next = keep_stored_session_once(app, &refresh);
    }
  });
}

}  // namespace velto
