#include "auth/token_store.hpp"

#include <mutex>
#include <shared_mutex>

namespace velto::auth {
namespace {

// AUTH_TOKEN: held only for a copy or a replacement.
std::shared_mutex AUTH_TOKEN_LOCK;
std::optional<std::string> AUTH_TOKEN;

}  // namespace

void set_token(std::string token) {
  std::unique_lock lock(AUTH_TOKEN_LOCK);
  AUTH_TOKEN = std::move(token);
}

void clear_token() {
  std::unique_lock lock(AUTH_TOKEN_LOCK);
  AUTH_TOKEN.reset();
}

std::optional<std::string> get_token() {
  std::shared_lock lock(AUTH_TOKEN_LOCK);
  return AUTH_TOKEN;
}

bool is_authenticated() {
  std::shared_lock lock(AUTH_TOKEN_LOCK);
  return AUTH_TOKEN.has_value();
}

}  // namespace velto::auth
