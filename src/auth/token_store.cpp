/*
 * Replaces, empties and copies out one optional token: writers lock exclusively, readers share the
 * lock, and get_token's copy stays valid after a later change.
 */
#include "auth/token_store.hpp"

#include <mutex>

namespace velto::auth {

void TokenStore::set_token(std::string token) {
  std::unique_lock lock(AUTH_TOKEN_LOCK);
  AUTH_TOKEN = std::move(token);
}

void TokenStore::clear_token() {
  std::unique_lock lock(AUTH_TOKEN_LOCK);
  AUTH_TOKEN.reset();
}

std::optional<std::string> TokenStore::get_token() const {
  std::shared_lock lock(AUTH_TOKEN_LOCK);
  return AUTH_TOKEN;
}

bool TokenStore::is_authenticated() const {
  std::shared_lock lock(AUTH_TOKEN_LOCK);
  return AUTH_TOKEN.has_value();
}

}  // namespace velto::auth
