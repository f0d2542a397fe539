// The sign-in API under /auth/v1, in the shapes the @supabase/auth-js client
// sends and expects. JSON routes need the "apikey" header; the two pages a
// browser opens (authorize, verify) do not.
#include "auth/pages.hpp"
#include "http/client_address.hpp"
#include "http/context.hpp"
#include "http/respond.hpp"

namespace velto::service {
namespace {

using nlohmann::json;

// The one way errors leave as JSON, for handlers and the key check alike. Retry-After is sent only
// for a positive wait, so errors without one carry no such header.
void send_auth_error(HttpResponse& res, const AuthError& error) {
  if (error.retry_after_seconds > 0) res.set_header("Retry-After", std::to_string(error.retry_after_seconds));
  send_json(res, error.status, {{"code", error.code}, {"error_code", error.code}, {"msg", error.message}});
}

// Asks the limiter about both the caller's address and the e-mail. Handlers call it after checking
// the shape of the request and before the auth service, so a malformed request is not counted and
// a refused one never reaches the password work.
std::expected<void, AuthError> admit(ServiceContext& context, const HttpRequest& req, LimitedAction action,
                                     const std::string& email) {
  return context.limiter.admit(action, client_address(req, context.config.trusted_proxies), email);
}

// Guards a JSON route: the API key must be present and right.
template <typename Handler>
auto with_api_key(ServiceContext& context, Handler handler) {
  // The handler is copied into the route, while the context is held by reference. The handler runs
  // only after both checks have passed, so it need not look at the key itself.
  return [&context, handler](const HttpRequest& req, HttpResponse& res) {
    if (!req.has_header("apikey")) return send_auth_error(res, {401, "no_api_key", "No API key found in request"});
    if (!has_api_key(req, context.config.api_key))
      return send_auth_error(res, {401, "invalid_api_key", "Invalid API key"});
    handler(req, res);
  };
}

// A missing, null or non-string field comes back as an empty string. Call fields_are_strings first
// where a wrong type must be an error and not pass for an empty value.
std::string string_field(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing and null fields pass: {"email": null} is accepted here, {"email": 5} is not. A handler
// that requires a field has to test for it separately, as handle_signup does.
bool fields_are_strings(const json& body, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = body.find(key);
    if (it != body.end() && !it->is_string() && !it->is_null()) return false;
  }
  return true;
}

// Needs a T that send_json can take as JSON. Results with no body to send, as in logout, are
// answered by hand.
template <typename T>
void answer(HttpResponse& res, const std::expected<T, AuthError>& result) {
  if (!result) return send_auth_error(res, result.error());
  send_json(res, 200, *result);
}

void handle_token(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  AuthService& auth = context.auth;
  auto body = json_object_body(req, res, true);
  // A bare return is enough: json_object_body was given the response and answers a bad body
  // itself.
  if (!body) return;
  if (!fields_are_strings(*body, {"email", "password", "refresh_token", "auth_code", "code_verifier"}))
    return send_auth_error(res, {400, "validation_failed", "Fields must be strings"});
  // The grant type comes from the request's parameters, not from the JSON body.
  const std::string grant = req.get_param_value("grant_type");
  if (grant == "password") {
    const std::string email = string_field(*body, "email");
    // Only the password grant passes the limiter here; the other two present a token or code in
    // place of a password.
    if (auto admitted = admit(context, req, LimitedAction::sign_in, email); !admitted)
      return send_auth_error(res, admitted.error());
    return answer(res, auth.password_grant(email, string_field(*body, "password")));
  }
  if (grant == "refresh_token") return answer(res, auth.refresh_grant(string_field(*body, "refresh_token")));
  if (grant == "pkce")
    return answer(res, auth.pkce_grant(string_field(*body, "auth_code"), string_field(*body, "code_verifier")));
  send_auth_error(res, {400, "unsupported_grant_type", "Unsupported grant type: " + grant});
}

void handle_signup(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  auto body = json_object_body(req, res, true);
  if (!body) return;
  if (!fields_are_strings(*body, {"email", "password"}))
    return send_auth_error(res, {400, "validation_failed", "Fields must be strings"});
  // The check above lets a missing or null e-mail through, so it is refused here. An empty string
  // still passes and is left to sign_up.
  if (!body->contains("email") || !(*body)["email"].is_string())
    return send_auth_error(res, {400, "validation_failed", "Signup requires a valid email"});
  // Without "data" the metadata is an empty object, but an explicit null is found, is no object
  // and gives a 400.
  json metadata = body->value("data", json::object());
  if (!metadata.is_object()) return send_auth_error(res, {400, "validation_failed", "data must be an object"});
  const std::string email = string_field(*body, "email");
  if (auto admitted = admit(context, req, LimitedAction::sign_up, email); !admitted)
    return send_auth_error(res, admitted.error());
  answer(res, context.auth.sign_up(email, string_field(*body, "password"), metadata));
}

void handle_resend(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  auto body = json_object_body(req, res, true);
  if (!body) return;
  if (!fields_are_strings(*body, {"email", "type"}))
    return send_auth_error(res, {400, "validation_failed", "Fields must be strings"});
  const std::string email = string_field(*body, "email");
  if (auto admitted = admit(context, req, LimitedAction::resend, email); !admitted)
    return send_auth_error(res, admitted.error());
  auto sent = context.auth.resend(email, string_field(*body, "type"));
  if (!sent) return send_auth_error(res, sent.error());
  // Success carries no details: the client gets an empty object.
  send_json(res, 200, json::object());
}

// The values are positional and all strings, so a changed order would still compile and mix up the
// fields. The password is left out on purpose of the form: this struct is handed to sign_in_page,
// and the submit handler reads the password separately.
AuthorizeForm form_from(const HttpRequest& req) {
  return {req.get_param_value("provider"), req.get_param_value("redirect_to"), req.get_param_value("code_challenge"),
          req.get_param_value("code_challenge_method"), req.get_param_value("email")};
}

// Problems with an authorize request that no sign-in can fix.
std::optional<AuthError> authorize_request_problem(const AuthorizeForm& form, const AuthSettings& settings) {
  if (form.redirect_to.empty()) return AuthError{400, "validation_failed", "redirect_to is required"};
  // Checked before anything is sent to this address. A refusal is therefore answered as JSON on
  // the spot and never by redirecting.
  if (!is_allowed_redirect(form.redirect_to, settings.allowed_redirect_urls))
    return AuthError{400, "validation_failed", "redirect_to is not an allowed address"};
  if (form.code_challenge.empty())
    return AuthError{400, "validation_failed", "code_challenge is required: only the PKCE flow is supported"};
  return std::nullopt;
}

void handle_authorize_page(const HttpRequest& req, HttpResponse& res, AuthService& auth) {
  AuthorizeForm form = form_from(req);
  // An e-mail given in the link is dropped, so the first page is built without one. After a failed
  // submit the form keeps the address the user entered.
  form.email.clear();
  if (auto problem = authorize_request_problem(form, auth.settings())) return send_auth_error(res, *problem);
  res.set_header("Cache-Control", "no-store");
  res.set_content(sign_in_page(form, ""), "text/html; charset=utf-8");
}

void handle_authorize_submit(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  AuthService& auth = context.auth;
  AuthorizeForm form = form_from(req);
  // The submit is a request of its own and its fields may differ from those the page was opened
  // with, so they are checked again.
  if (auto problem = authorize_request_problem(form, auth.settings())) return send_auth_error(res, *problem);
  // Called at once, so that a limiter refusal and a failed sign-in end in the same result and both
  // show the sign-in page again with their message.
  auto code = [&]() -> std::expected<std::string, AuthError> {
    if (auto admitted = admit(context, req, LimitedAction::sign_in, form.email); !admitted)
      return std::unexpected(admitted.error());
    return auth.authorize(form.email, req.get_param_value("password"), form.code_challenge, form.code_challenge_method);
  }();
  res.set_header("Cache-Control", "no-store");
  if (!code) {
    const int status = code.error().status;
    // Only 500 and 429 keep their status; any other failure, a 400 for example, is sent as 401.
    // The page still shows the original message.
    res.status = status == 500 || status == 429 ? status : 401;
    if (code.error().retry_after_seconds > 0)
      res.set_header("Retry-After", std::to_string(code.error().retry_after_seconds));
    res.set_content(sign_in_page(form, code.error().message), "text/html; charset=utf-8");
    return;
  }
  // Keeps a query the address already has: /cb becomes /cb?code=..., while /cb?x=1 becomes
  // /cb?x=1&code=...
  const char separator = form.redirect_to.find('?') == std::string::npos ? '?' : '&';
  // 303 makes the browser follow with a GET, so the posted form and its password are not sent on
  // to the redirect address.
  res.set_redirect(form.redirect_to + separator + "code=" + *code /* base64url: no escaping needed */, 303);
}

void handle_verify(const HttpRequest& req, HttpResponse& res, AuthService& auth) {
  res.set_header("Cache-Control", "no-store");
  const std::string type = req.get_param_value("type");
  // A missing type reads as empty and is refused too, before the token is looked at.
  if (type != "signup") {
    res.status = 400;
    res.set_content(confirmation_page(false, "Unsupported link type."), "text/html; charset=utf-8");
    return;
  }
  auto user = auth.confirm_email(req.get_param_value("token"));
  if (!user) {
    res.status = user.error().status;
    res.set_content(confirmation_page(false, user.error().message + "."), "text/html; charset=utf-8");
    return;
  }
  const std::string redirect = req.get_param_value("redirect_to");
  // The e-mail is already confirmed at this point, so an address that is not allowed is no error:
  // the user gets the confirmation page below instead of a redirect.
  if (!redirect.empty() && is_allowed_redirect(redirect, auth.settings().allowed_redirect_urls))
    return res.set_redirect(redirect, 303);
  res.set_content(confirmation_page(true, "Your e-mail address " + (*user)["email"].get<std::string>() +
                                              " is confirmed. Return to Velto and sign in."),
                  "text/html; charset=utf-8");
}

}  // namespace

// The routes keep references to the context and its auth service, so both must outlive the router.
void register_auth_routes(Router& router, ServiceContext& context) {
  AuthService& auth = context.auth;
  // The routes that hash passwords run on the password workers.
  router.post("/auth/v1/token",
              with_api_key(context, [&context](const auto& req, auto& res) { handle_token(req, res, context); }),
              Runs::on_password_worker);
  router.post("/auth/v1/signup",
              with_api_key(context, [&context](const auto& req, auto& res) { handle_signup(req, res, context); }),
              Runs::on_password_worker);
  router.post("/auth/v1/resend",
              with_api_key(context, [&context](const auto& req, auto& res) { handle_resend(req, res, context); }));
  // Two credentials are needed: the API key is checked by the wrapper, and the bearer token tells
  // whose record to return.
  router.get("/auth/v1/user", with_api_key(context, [&auth](const HttpRequest& req, HttpResponse& res) {
               answer(res, auth.user(bearer_token(req)));
             }));
  router.post("/auth/v1/logout", with_api_key(context, [&auth](const HttpRequest& req, HttpResponse& res) {
                // The default applies only when the parameter is absent; an empty scope is passed
                // on as it is.
                std::string scope = req.has_param("scope") ? req.get_param_value("scope") : "global";
                auto done = auth.logout(bearer_token(req), scope);
                if (!done) return send_auth_error(res, done.error());
                res.status = 204;
              }));
  // The sign-in's public settings, in the hosted-auth API's shape: which ways
  // in there are. A client checks its address and key against it.
  router.get("/auth/v1/settings", with_api_key(context, [&auth](const HttpRequest&, HttpResponse& res) {
               // Only the auto-confirm value follows the configuration, read at each request; the
               // rest is fixed here and has to be edited when a way to sign in is added or
               // removed.
               send_json(res, 200,
                         {{"external", {{"email", true}, {"google", true}, {"phone", false}}},
                          {"disable_signup", false},
                          {"mailer_autoconfirm", auth.settings().auto_confirm},
                          {"phone_autoconfirm", false},
                          {"sms_provider", ""},
                          {"saml_enabled", false}});
             }));
  router.get("/auth/v1/authorize", [&auth](const auto& req, auto& res) { handle_authorize_page(req, res, auth); });
  // Same path as the page above, but this one checks a password, hence the worker; the GET only
  // builds HTML.
  router.post(
      "/auth/v1/authorize", [&context](const auto& req, auto& res) { handle_authorize_submit(req, res, context); },
      Runs::on_password_worker);
  router.get("/auth/v1/verify", [&auth](const auto& req, auto& res) { handle_verify(req, res, auth); });
}

}  // namespace velto::service
