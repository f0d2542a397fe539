// Small helpers shared by the route handlers: JSON answers, credentials.
#pragma once

#include <string>

#include <optional>

#include <nlohmann/json.hpp>

#include "http/message.hpp"
#include "http/router.hpp"

namespace velto::service {

void send_json(HttpResponse& res, int status, const nlohmann::json& body);

// The credential after "Bearer " in the Authorization header, or "".
std::string bearer_token(const HttpRequest& req);
// Whether the "apikey" header carries the configured key (constant time).
bool has_api_key(const HttpRequest& req, const std::string& api_key);

// Parses a JSON object body; a 400 answer is written when it is not one.
std::optional<nlohmann::json> json_object_body(const HttpRequest& req, HttpResponse& res, bool auth_form);

std::string html_escape(std::string_view text);

}  // namespace velto::service
