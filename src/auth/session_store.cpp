/*
 * Keeps sign-in items in a JSON file and a cached copy in ITEMS, with LOCK guarding both. The
 * public calls take the lock and the private helpers rely on it, since a std::mutex can't be
 * locked twice by one thread. loaded() fills the cache once; reading an address's own session then
 * runs settle(), which drops foreign items. Other changes are made on a copy and handed to
 * write(), which updates the file before the cache.
 */
#include "auth/session_store.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "posix/files.hpp"
#include "settings/settings.hpp"

namespace velto::auth {
namespace {

using Json = nlohmann::json;

// Packs three bytes into 24 bits and emits four 6-bit letters; one or two bytes left over give two
// or three letters and no "=". So "abc" gives "YWJj", "ab" gives "YWI" and "a" gives "YQ". The
// casts to unsigned char keep bytes above 127 from being sign-extended into the other bits.
std::string base64_unpadded(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                       unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       unsigned(static_cast<unsigned char>(bytes[i + 2]));
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[n >> shift & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    if (rest == 2) out += kAlphabet[n >> 6 & 63];
  }
  return out;
}

}  // namespace

std::string get_session_path() { return settings::get_data_directory() + "/session.json"; }

std::string session_key_for(std::string_view base_url) { return "velto-auth@" + base64_unpadded(base_url); }

std::string serialize_stored_items(const StoredItems& stored) {
  Json items = Json::object();
  for (const auto& [key, value] : stored.items) items[key] = value;
  const Json document{{"base_url", stored.base_url}, {"items", items}};
  // Invalid UTF-8 in an item is written as U+FFFD; the default handler would throw here.
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// All or nothing: a single item that isn't a string rejects the whole text, and loaded() then
// starts with no items. A missing base_url leaves it empty, but a null one is rejected.
std::optional<StoredItems> parse_stored_items(std::string_view text) {
  const Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  const auto base_url = document.find("base_url");
  const auto items = document.find("items");
  if ((base_url != document.end() && !base_url->is_string()) || items == document.end() || !items->is_object())
    return std::nullopt;
  StoredItems stored;
  if (base_url != document.end()) stored.base_url = base_url->get<std::string>();
  for (const auto& [key, value] : items->items()) {
    if (!value.is_string()) return std::nullopt;
    stored.items.emplace(key, value.get<std::string>());
  }
  return stored;
}

// Only a non-empty access_token is required. A refresh token or expiry that is missing or of
// another type leaves "" or 0 in its place.
std::optional<SessionTokens> session_tokens(std::string_view session_json) {
  const Json session = Json::parse(session_json.begin(), session_json.end(), nullptr, /*allow_exceptions=*/false);
  if (session.is_discarded() || !session.is_object()) return std::nullopt;
  const auto access = session.find("access_token");
  const auto refresh = session.find("refresh_token");
  const auto expires = session.find("expires_at");
  if (access == session.end() || !access->is_string() || access->get<std::string>().empty()) return std::nullopt;
  SessionTokens tokens{.access_token = access->get<std::string>()};
  if (refresh != session.end() && refresh->is_string()) tokens.refresh_token = refresh->get<std::string>();
  if (expires != session.end() && expires->is_number()) tokens.expires_at = expires->get<std::int64_t>();
  return tokens;
}

SessionStore::SessionStore() = default;

// The error_code overload makes a failed check count as "no file" where the other one would throw.
bool SessionStore::in_use() {
  std::lock_guard lock(LOCK);
  if (!path_) path_ = get_session_path();
  std::error_code error;
  return std::filesystem::exists(*path_, error);
}

// Reads the file on the first call only; a failed read is cached as an empty store too, so later
// changes made to the file from outside go unseen. The reference points into ITEMS.
StoredItems& SessionStore::loaded() {
  if (!path_) path_ = get_session_path();
  if (!ITEMS) {
    // An unreadable or malformed file holds no session: the user signs in again.
    const auto text = posix::read_file(*path_);
    ITEMS = text ? parse_stored_items(*text).value_or(StoredItems{}) : StoredItems{};
  }
  return *ITEMS;
}

// Changes the cache only; a caller that gets true has to write the file itself. The "-" in the
// prefix test matters: the key for "abc" ends in "YWJj" and the one for "abcd" in "YWJjZA", so a
// bare prefix would keep the other address's items.
bool SessionStore::settle(std::string_view base_url) {
  StoredItems& stored = loaded();
  const std::string own = session_key_for(base_url);
  bool dropped = false;
  for (auto it = stored.items.begin(); it != stored.items.end();) {
    // base64 has no "-": the address's own items are its key and its key with a suffix.
    if (it->first == own || it->first.starts_with(own + "-")) {
      ++it;
      continue;
    }
    // A leftover verifier alone is no session.
    if (!it->first.ends_with("-code-verifier")) dropped_another_ = true;
    it = stored.items.erase(it);
    dropped = true;
  }
  stored.base_url = std::string(base_url);
  return dropped;
}

// Needs path_ set, so loaded() has to run first. The parameter is a copy, which lets get_item and
// session_item pass the cache itself; assigning it back into the filled ITEMS keeps their
// references valid.
std::expected<void, std::string> SessionStore::write(StoredItems changed) {
  if (auto written =
          posix::write_file_atomically(*path_, serialize_stored_items(changed), posix::FileAccess::OwnerOnly);
      !written)
    return std::unexpected(concat("Failed to write the session file: ", written.error()));
  ITEMS = std::move(changed);
  return {};
}

std::optional<std::string> SessionStore::get_item(std::string_view base_url, std::string_view key) {
  std::lock_guard lock(LOCK);
  const StoredItems& stored = loaded();
  // The client of the address in use reading its session: any other
  // address's client has left (the page ends the old session first), and
  // what that one left behind goes.
  bool changed = key == session_key_for(base_url) && settle(base_url);
  // The first look also marks the sessions as kept here (the page's own
  // storage no longer holds them).
  std::error_code error;
  // With no file yet, even an empty store is written, which is what turns in_use() true. The item
  // is returned whether or not the write succeeds.
  changed = changed || !std::filesystem::exists(*path_, error);
  if (changed) (void)write(stored);
  const auto it = stored.items.find(key);
  if (it == stored.items.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> SessionStore::session_item(std::string_view base_url) {
  std::lock_guard lock(LOCK);
  const std::string key = session_key_for(base_url);
  // Settles on every call, whereas get_item does so only for the address's own session key. With
  // nothing dropped no file is created, so in_use() stays as it was.
  const bool dropped = settle(base_url);
  const StoredItems& stored = loaded();
  if (dropped) (void)write(stored);  // gone from the file too
  const auto it = stored.items.find(key);
  if (it == stored.items.end()) return std::nullopt;
  return it->second;
}

// The address goes unused, as the key already names it. Working on a copy leaves the cache
// untouched if the write fails.
std::expected<void, std::string> SessionStore::set_item(std::string_view, std::string_view key, std::string value) {
  std::lock_guard lock(LOCK);
  StoredItems changed = loaded();
  changed.items.insert_or_assign(std::string(key), std::move(value));
  return write(std::move(changed));
}

std::expected<void, std::string> SessionStore::remove_item(std::string_view, std::string_view key) {
  std::lock_guard lock(LOCK);
  StoredItems changed = loaded();
  // Erasing a key that isn't there is no error, and the file is still written.
  changed.items.erase(std::string(key));
  return write(std::move(changed));
}

std::expected<bool, std::string> SessionStore::replace_refreshed(std::string_view base_url,
                                                                 std::string_view used_refresh_token,
                                                                 std::string session_json) {
  std::lock_guard lock(LOCK);
  StoredItems changed = loaded();
  const std::string key = session_key_for(base_url);
  const auto it = changed.items.find(key);
  const auto now = it == changed.items.end() ? std::nullopt : session_tokens(it->second);
  // If the refresh used "r1" and a page has since stored a session with "r2", the page's session
  // stays. An item that was removed or holds no access token gives false as well, so a sign-out
  // isn't undone by a late refresh.
  if (!now || now->refresh_token != used_refresh_token) return false;
  it->second = std::move(session_json);
  if (auto written = write(std::move(changed)); !written) return std::unexpected(written.error());
  return true;
}

}  // namespace velto::auth
