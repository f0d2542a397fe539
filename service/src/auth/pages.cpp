/*
 * Builds complete HTML pages as strings, with no template files or scripts. Each page function
 * assembles a body and hands it to a shared wrapper, which adds the head, the inline style and the
 * card around it. Escaping happens where a value is inserted, because the wrapper cannot tell
 * markup from text. The sign-in form carries the authorisation request in hidden fields, so the
 * request's values travel with the posted credentials.
 */
#include "auth/pages.hpp"

#include "http/respond.hpp"

namespace velto::service {
namespace {

constexpr const char* kStyle = R"css(
*{margin:0;padding:0;box-sizing:border-box}
body{font-family:'Inter',system-ui,sans-serif;background:#1C1C1E;color:#fff;display:flex;align-items:center;
justify-content:center;min-height:100vh}
.card{width:90%;max-width:380px;padding:40px 32px;border-radius:20px;background:rgba(255,255,255,0.03);
border:1px solid rgba(255,255,255,0.06)}
h1{font-size:20px;font-weight:700;margin-bottom:8px}
p{font-size:13px;color:rgba(255,255,255,0.55);line-height:1.5;margin-bottom:16px}
label{display:block;font-size:12px;color:rgba(255,255,255,0.6);margin:12px 0 6px}
input{width:100%;padding:10px 12px;border-radius:8px;border:1px solid rgba(255,255,255,0.1);
background:rgba(255,255,255,0.06);color:#fff;font-size:13px}
button{width:100%;margin-top:20px;padding:10px;border:0;border-radius:8px;background:#A78BFA;color:#fff;
font-size:13px;font-weight:600;cursor:pointer}
.error{color:#EF4444;font-size:12px;margin-top:12px}
.brand{margin-top:28px;font-size:11px;color:rgba(255,255,255,0.2);text-align:center}
)css";

// Escapes the title but inserts the body as it is, so a caller must already have escaped every
// variable value inside the body.
std::string document(const std::string& title, const std::string& body) {
  return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
         html_escape(title) + "</title><style>" + kStyle + "</style></head><body><div class=\"card\">" + body +
         "<div class=\"brand\">Velto</div></div></body></html>";
}

// Only the value is escaped. The name goes in verbatim and has to be a literal that is valid
// inside a quoted attribute.
std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" + html_escape(value) + "\">";
}

}  // namespace

std::string sign_in_page(const AuthorizeForm& form, const std::string& error) {
  std::string body = "<h1>Sign in to Velto</h1><p>Sign in with your Velto account to continue";
  if (!form.provider.empty()) body += " (in place of " + html_escape(form.provider) + ")";
  body += ".</p><form method=\"post\" action=\"/auth/v1/authorize\">";
  // These fields return with the post, so the handler can rebuild the same AuthorizeForm and show
  // the page again after a failed attempt without losing the redirect or the code challenge.
  body += hidden("provider", form.provider) + hidden("redirect_to", form.redirect_to) +
          hidden("code_challenge", form.code_challenge) + hidden("code_challenge_method", form.code_challenge_method);
  body +=
      "<label for=\"email\">Email</label><input id=\"email\" name=\"email\" type=\"email\" required "
      "autocomplete=\"username\" value=\"" +
      html_escape(form.email) + "\">";
  body +=
      "<label for=\"password\">Password</label><input id=\"password\" name=\"password\" type=\"password\" "
      "required autocomplete=\"current-password\">";
  // An empty error means a first visit and adds no alert box.
  if (!error.empty()) body += "<div class=\"error\" role=\"alert\">" + html_escape(error) + "</div>";
  body += "<button type=\"submit\">Sign In</button></form>";
  return document("Sign in to Velto", body);
}

// The flag selects only the title and heading; the message is shown, escaped, in both cases.
std::string confirmation_page(bool confirmed, const std::string& message) {
  if (confirmed) return document("Email confirmed", "<h1>Email confirmed</h1><p>" + html_escape(message) + "</p>");
  return document("Link not valid", "<h1>This link is not valid</h1><p>" + html_escape(message) + "</p>");
}

}  // namespace velto::service
