#pragma once
// The session the program keeps (auth/session_store.hpp), from its start
// until a page's sign-in client takes it: the access token goes to the token
// store at once, so the trigger and the tray work signed in before any page
// exists, and is refreshed before it expires. Once the settings page reads
// the session its client refreshes it, and the program stops (one refresher
// at a time: the service rotates refresh tokens).
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "base/app.hpp"

namespace velto {

// The service's refresh grant: base URL, API key, refresh token -> the new
// session's JSON (auth::refresh_session; tests give fakes).
using SessionRefresher =
    std::function<std::expected<std::string, std::string>(const std::string&, const std::string&, const std::string&)>;

// An access token that expires within this is refreshed first.
inline constexpr std::chrono::seconds kRefreshMargin{60};
// A refresh that failed is tried again after this.
inline constexpr std::chrono::seconds kRefreshRetry{30};

// One look at the stored session of the service in use: its token to the
// token store, refreshed first when it expires within the margin (without a
// refresher, the refresh is left to the next look, due at once). How long
// until the next look; nullopt when there is nothing to keep (no session,
// or a page holds it).
std::optional<std::chrono::milliseconds> keep_stored_session_once(App& app, const SessionRefresher* refresh);

// Takes the first look now, on the calling thread (the start: the token is
// in place before the trigger can fire), and the later ones on a thread of
// their own.
void keep_stored_session(App& app, SessionRefresher refresh);

}  // namespace velto
