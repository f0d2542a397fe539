/*
 * Writes JSON answers and reads credentials and JSON bodies from requests. json_object_body writes
 * its own 400, so a caller that gets nullopt should return without writing another answer.
 */
#include "http/respond.hpp"

#include "auth/crypto.hpp"

namespace velto::service {

void send_json(HttpResponse& res, int status, const nlohmann::json& body) {
  res.status = status;
  // Invalid UTF-8 in a string is replaced with U+FFFD; with the default error handler dump would
  // throw.
  res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

std::string bearer_token(const HttpRequest& req) {
  std::string value = req.get_header_value("Authorization");
  // The scheme and its space take 7 characters, matched in any case: "BEARER   abc" gives "abc",
  // and "Bearer " alone gives "".
  if (value.size() < 7) return {};
  std::string scheme = value.substr(0, 7);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  auto start = value.find_first_not_of(' ', 7);
  return start == std::string::npos ? std::string() : value.substr(start);
}

bool has_api_key(const HttpRequest& req, const std::string& api_key) {
  return req.has_header("apikey") && constant_time_equals(req.get_header_value("apikey"), api_key);
}

std::optional<nlohmann::json> json_object_body(const HttpRequest& req, HttpResponse& res, bool auth_form) {
  // With exceptions off, a syntax error gives a discarded value, while [1] parses and fails the
  // object check instead.
  auto body = nlohmann::json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    const std::string message = body.is_discarded() ? "Invalid JSON body" : "Body must be a JSON object";
    if (auth_form)
      send_json(res, 400, {{"code", "bad_json"}, {"error_code", "bad_json"}, {"msg", message}});
    else
      send_error(res, 400, message);
    return std::nullopt;
  }
  return body;
}

std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace velto::service
