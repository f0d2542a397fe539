// The HTML pages the browser sees: the sign-in page that stands in for an
// external identity provider, and the outcome of an e-mail confirmation link.
#pragma once

#include <string>

namespace velto::service {

struct AuthorizeForm {
  std::string provider;
  std::string redirect_to;
  std::string code_challenge;
  std::string code_challenge_method;
  std::string email;  // kept after a failed attempt
};

std::string sign_in_page(const AuthorizeForm& form, const std::string& error);
std::string confirmation_page(bool confirmed, const std::string& message);

}  // namespace velto::service
