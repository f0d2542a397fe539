#pragma once
// The signed-in user's access token, in memory only. The web front end owns
// the sign-in and pushes the current token here whenever it changes; the
// service client is given it for every request. The token is opaque: an
// empty text is stored like any other and counts as signed in.
#include <optional>
#include <shared_mutex>
#include <string>

namespace velto::auth {

class TokenStore {
 public:
  void set_token(std::string token);
  void clear_token();
  std::optional<std::string> get_token() const;
  bool is_authenticated() const;

 private:
  // Pages set the token on the main thread while workers read it: held only
  // for a copy or a replacement.
  mutable std::shared_mutex AUTH_TOKEN_LOCK;
  std::optional<std::string> AUTH_TOKEN;
};

}  // namespace velto::auth
