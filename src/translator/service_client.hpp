#pragma once
// One POST to the transformation service per transformation: credential,
// endpoint, headers, body and deadline, and the report of a refused request.
// A new HTTP client (libcurl handle) is made for every request and dropped at
// its end, so no connection is reused.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velto::translator {

// Where the service is and the key it gave the program. Defaults come from
// the build configuration; a host may replace them for a run (velto-cli
// --service-url/--api-key, tests).
struct ServiceConfig {
  std::string base_url;  // scheme and host, no trailing slash
  std::string api_key;
  // One deadline for connecting, sending, the response head and the whole body.
  std::chrono::milliseconds timeout{60000};
};
ServiceConfig build_service_config();
ServiceConfig service_config();
void set_service_config(ServiceConfig config);

enum class RequestKind { Translate, Rewrite };

inline constexpr const char* kNotAuthenticated = "Not authenticated \u2014 please sign in first";

// The bearer credential: after onboarding the stored user token (or
// kNotAuthenticated), before it the service API key.
std::expected<std::string, std::string> get_jwt();

// The endpoint for the kind and the current onboarding state.
std::string endpoint_url(RequestKind kind);

// Body members; serialized compactly with the keys sorted.
using BodyMembers = std::map<std::string, std::string>;
std::string serialize_body(const BodyMembers& members);

// Sends the request and streams a successful answer's body to `on_body` as it
// arrives. Errors, passed on unchanged:
//   get_jwt's error (nothing is sent);
//   "Failed to create HTTP client: {error}";
//   "Request failed: {error}" (nothing usable came back before the deadline);
//   "API error {status} {reason}: {body}" (a status outside 200-299);
//   "Stream error: {error}" (the body broke off or the deadline passed).
std::expected<void, std::string> post_streaming(RequestKind kind, const BodyMembers& members,
                                                const std::function<void(std::string_view)>& on_body);

}  // namespace velto::translator
