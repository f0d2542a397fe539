// POST /functions/v1/{translate,rewrite,onboarding-translate,onboarding-rewrite}:
// check the credentials, validate the body, then stream the engine's pieces in
// the answer form of the request kind, one chunk per piece.
#include <iostream>

#include "http/context.hpp"
#include "auth/crypto.hpp"
#include "http/respond.hpp"
#include "transform/answer_forms.hpp"

namespace velto::service {
namespace {

struct Endpoint {
  const char* path;
  TransformKind kind;
  bool onboarding;  // the API key itself is accepted as the bearer credential
};

constexpr Endpoint kEndpoints[] = {
    {"/functions/v1/translate", TransformKind::translate, false},
    {"/functions/v1/rewrite", TransformKind::rewrite, false},
    {"/functions/v1/onboarding-translate", TransformKind::translate, true},
    {"/functions/v1/onboarding-rewrite", TransformKind::rewrite, true},
};

// Gives an error text when the request may not use the endpoint.
std::optional<std::string> credential_problem(const httplib::Request& req, ServiceContext& context,
                                              const Endpoint& endpoint) {
  if (!req.has_header("apikey")) return "Missing API key";
  if (!has_api_key(req, context.config.api_key)) return "Invalid API key";
  const std::string bearer = bearer_token(req);
  if (bearer.empty()) return "Missing bearer token";
  if (endpoint.onboarding && constant_time_equals(bearer, context.config.api_key)) return std::nullopt;
  if (auto access = context.auth.check_access_token(bearer); !access) return access.error().message;
  return std::nullopt;
}

void handle(const httplib::Request& req, httplib::Response& res, ServiceContext& context, const Endpoint& endpoint) {
  if (auto problem = credential_problem(req, context, endpoint)) return send_error(res, 401, *problem);
  auto request = parse_transform_request(endpoint.kind, req.body);
  if (!request) return send_error(res, 400, request.error());
  Engine& engine = endpoint.kind == TransformKind::translate ? context.translate_engine : context.rewrite_engine;
  auto started = engine.start(*request);
  if (!started) return send_error(res, started.error().status, started.error().message);

  std::shared_ptr<PieceStream> stream = std::move(*started);
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [stream, kind = endpoint.kind](size_t, httplib::DataSink& sink) {
        auto piece = stream->next();
        if (!piece) {
          // Abort without the terminating chunk: the client sees a broken
          // stream, not a short result.
          std::cerr << "[transform] stream failed: " << piece.error() << std::endl;
          return false;
        }
        if (!*piece) {
          const std::string end = end_event(kind);
          if (!sink.write(end.data(), end.size())) return false;
          sink.done();
          return true;
        }
        const std::string event = piece_event(kind, **piece);
        return sink.write(event.data(), event.size());
      });
}

}  // namespace

std::vector<RouteInfo> register_transform_routes(httplib::Server& server, ServiceContext& context) {
  std::vector<RouteInfo> routes;
  for (const auto& endpoint : kEndpoints) {
    server.Post(endpoint.path, [&context, &endpoint](const httplib::Request& req, httplib::Response& res) {
      handle(req, res, context, endpoint);
    });
    routes.push_back({endpoint.path, {"POST"}});
  }
  return routes;
}

}  // namespace velto::service
