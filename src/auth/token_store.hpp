#pragma once
// The signed-in user's access token, in memory only. The web front end owns
// the sign-in and pushes the current token here whenever it changes; the
// service client reads it for every request. The token is opaque: an empty
// text is stored like any other and counts as signed in.
#include <optional>
#include <string>

namespace velto::auth {

void set_token(std::string token);
void clear_token();
std::optional<std::string> get_token();
bool is_authenticated();

}  // namespace velto::auth
