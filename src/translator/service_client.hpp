#pragma once
// The transformation service's client: one POST per transformation
// (credential, endpoint, headers, body and deadline), its streamed answer read
// piece by piece, and the report of a refused request. A new HTTP client
// (libcurl handle) is made for every request and dropped at its end, so no
// connection is reused.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace velto::settings {
class SettingsStore;
}
namespace velto::auth {
class TokenStore;
}

namespace velto::translator {

// Where the service is and the key it gave the program: the built-in service
// until the program chooses one from its sources at start
// (service_selection.hpp), and whenever the user changes it; tests set their own.
struct ServiceConfig {
  std::string base_url;  // scheme and host, no trailing slash
  std::string api_key;
  // One deadline for connecting, sending, the response head and the whole body.
  std::chrono::milliseconds timeout{60000};
};
ServiceConfig build_service_config();

enum class RequestKind { Translate, Rewrite };

inline constexpr const char* kNotAuthenticated = "Not authenticated \u2014 please sign in first";

// Who asks, read by the caller when the request starts: the stored user
// token (none when signed out) and whether onboarding is complete.
struct Credentials {
  std::optional<std::string> token;
  bool onboarding_complete = false;
};
Credentials current_credentials(settings::SettingsStore& settings, const auth::TokenStore& tokens);

// One transformation asked of the service.
struct ServiceRequest {
  RequestKind kind = RequestKind::Translate;
  std::string text;
  std::string target_language;
  std::string mode;   // rewrite only: "rewrite" or "both"
  std::string style;  // rewrite only
  // The user's instruction for either kind, sent only when not empty (a
  // service that cannot follow one answers an error, never ignores it).
  std::string instruction;
};
ServiceRequest translation_request(std::string text, std::string target_language, std::string instruction = {});
ServiceRequest rewrite_request(std::string text, std::string target_language, std::string mode, std::string style,
                               std::string instruction = {});

// Body members; serialized compactly with the keys sorted.
using BodyMembers = std::map<std::string, std::string>;
std::string serialize_body(const BodyMembers& members);

using Result = std::expected<std::string, std::string>;
using PieceSink = std::function<void(const std::string& piece)>;

class ServiceClient {
 public:
  ServiceClient() { set_service_config(build_service_config()); }
  explicit ServiceClient(ServiceConfig config) { set_service_config(std::move(config)); }

  ServiceConfig service_config() const;
  void set_service_config(ServiceConfig config);

  // Streams the answer: each piece goes to `on_piece` as it arrives; the
  // whole result, trimmed (possibly empty), once the body ends normally.
  // Errors of the request pass through unchanged; a body that breaks off
  // gives "Stream error: {error}".
  Result stream(const ServiceRequest& request, const Credentials& who, const PieceSink& on_piece) const;
  // The whole answer, trimmed; "No translation in response" / "No rewrite in
  // response" when no piece came.
  Result fetch(const ServiceRequest& request, const Credentials& who) const;

  // The bearer credential: after onboarding the user token (or
  // kNotAuthenticated), before it the service API key.
  std::expected<std::string, std::string> get_jwt(const Credentials& who) const;
  // The endpoint for the kind and the onboarding state.
  std::string endpoint_url(RequestKind kind, bool onboarding_complete) const;

  // Sends the request and streams a successful answer's body to `on_body` as it
  // arrives. Errors, passed on unchanged:
  //   get_jwt's error (nothing is sent);
  //   "Failed to create HTTP client: {error}";
  //   "Request failed: {error}" (nothing usable came back before the deadline);
  //   "API error {status} {reason}: {body}" (a status outside 200-299);
  //   "Stream error: {error}" (the body broke off or the deadline passed).
  std::expected<void, std::string> post_streaming(RequestKind kind, const Credentials& who, const BodyMembers& members,
                                                  const std::function<void(std::string_view)>& on_body) const;

 private:
  Result read_answer(const ServiceRequest& request, const Credentials& who, const PieceSink* on_piece) const;

  // Replaced when the user chooses another service, while requests may be
  // under way on workers.
  mutable std::shared_mutex CONFIG_LOCK;
  ServiceConfig CONFIG;
};

}  // namespace velto::translator
