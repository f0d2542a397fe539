#pragma once
// The signed-in session, kept by the program rather than by a page: the
// settings page's sign-in client stores its items (the session, the PKCE
// verifier) here through commands, so the program restores the session at
// its start and is signed in before any page exists. Each item's key names
// the address of the service that gave it (session_key_for): when the
// program reads the session at its start, and when the client of the address
// in use reads its session (the client of an address left behind has ended
// its session by then), the items of every other address are dropped: a
// session only ever goes back to the service that gave it. The file is the
// owner's alone (0600 from its creation on, written atomically); nothing here
// logs a token.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace velto::auth {

// <data directory>/session.json
std::string get_session_path();

// The key the sign-in client keeps a service's session under:
// "velto-auth@" and the address in base64 without padding (the page's
// storageKeyFor; base64 has no "-", so no address's key with a suffix is
// another address's key).
std::string session_key_for(std::string_view base_url);

struct StoredItems {
  std::string base_url;  // the address the items were last settled for
  std::map<std::string, std::string, std::less<>> items;

  bool operator==(const StoredItems&) const = default;
};
// {"base_url": ..., "items": {key: value}}; base_url may be missing.
std::string serialize_stored_items(const StoredItems& stored);
// nullopt for an unreadable text (malformed, a member of the wrong type).
std::optional<StoredItems> parse_stored_items(std::string_view text);

// What the program needs of a stored session: its tokens and when the
// access token expires (seconds since the epoch).
struct SessionTokens {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
};
// The tokens of a session item (the sign-in client's JSON); nullopt when it
// holds none.
std::optional<SessionTokens> session_tokens(std::string_view session_json);

// Asks the service for a new session with the refresh token (the sign-in
// client's refresh grant): the new session's JSON, with its expiry time in
// seconds since the epoch (expires_at) added where the service gave only its
// lifetime. Errors: the service's refusal or the transfer's failure.
std::expected<std::string, std::string> refresh_session(std::string_view base_url, std::string_view api_key,
                                                        std::string_view refresh_token,
                                                        std::chrono::milliseconds timeout);

class SessionStore {
 public:
  SessionStore();  // the file at get_session_path() of the first use
  explicit SessionStore(std::string path) : path_(std::move(path)) {}

  // Whether the file exists: a page has used the store, so the sessions live
  // here and not in that page's own storage.
  bool in_use();
  // A page's read: the first one marks the sessions as kept here; a read of
  // base_url's own session drops the items of other addresses.
  std::optional<std::string> get_item(std::string_view base_url, std::string_view key);
  // The program's own read of base_url's session item (at its start): drops
  // the items of other addresses, and marks nothing.
  std::optional<std::string> session_item(std::string_view base_url);
  // Any address's item (a client leaving an address removes its own).
  // Errors: "Failed to write the session file: {error}"; the cache keeps the old items.
  std::expected<void, std::string> set_item(std::string_view base_url, std::string_view key, std::string value);
  std::expected<void, std::string> remove_item(std::string_view base_url, std::string_view key);
  // Replaces the session item of base_url with a refreshed one, unless a page
  // changed it since the refresh started (its refresh token is not `used`
  // any more): false then, and the page's one stays.
  std::expected<bool, std::string> replace_refreshed(std::string_view base_url, std::string_view used_refresh_token,
                                                     std::string session_json);

  // Whether the items of another address were dropped (the program now talks
  // to another service) since the last time this was asked: the settings
  // page then says the user was signed out, and why.
  bool take_dropped_session() { return dropped_another_.exchange(false); }

  // Set by a page's first read of the session: its sign-in client refreshes
  // the session from then on, and the program no longer does.
  void hand_to_page() { held_by_page_ = true; }
  bool held_by_page() const { return held_by_page_; }

 private:
  StoredItems& loaded();  // under LOCK
  // Drops the items of every address but base_url's (a session among them
  // sets dropped_another_); true when there were any. Under LOCK.
  bool settle(std::string_view base_url);
  std::expected<void, std::string> write(StoredItems changed);

  std::optional<std::string> path_;
  std::atomic<bool> held_by_page_ = false;
  std::atomic<bool> dropped_another_ = false;
  std::mutex LOCK;
  std::optional<StoredItems> ITEMS;
};

}  // namespace velto::auth
