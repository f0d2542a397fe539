// Small helpers shared by the route handlers: JSON answers, credentials.
#pragma once

#include <string>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace velto::service {

void send_json(httplib::Response& res, int status, const nlohmann::json& body);
// {"error": message} — the error form of the transformation and update routes.
void send_error(httplib::Response& res, int status, const std::string& message);

// The credential after "Bearer " in the Authorization header, or "".
std::string bearer_token(const httplib::Request& req);
// Whether the "apikey" header carries the configured key (constant time).
bool has_api_key(const httplib::Request& req, const std::string& api_key);

// Parses a JSON object body; a 400 answer is written when it is not one.
std::optional<nlohmann::json> json_object_body(const httplib::Request& req, httplib::Response& res,
                                               bool auth_form);

std::string html_escape(std::string_view text);

}  // namespace velto::service
