// POST /functions/v1/{translate,rewrite,onboarding-translate,onboarding-rewrite}:
// check the credentials, validate the body, then stream the engine's pieces in
// the answer form of the request kind, one chunk per piece. A user's access
// token is checked on a worker thread (its session is read from the
// database); a request whose credential is the API key itself (the onboarding
// endpoints) needs no database and is checked on the connection's I/O
// thread. The stream runs on the connection's executor and holds no thread
// while the engine works.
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
// The engine's pieces as events of the answer form, then its end event.
class EventStream final : public ChunkSource {
 public:
  EventStream(std::unique_ptr<PieceStream> pieces, TransformKind kind) : pieces_(std::move(pieces)), kind_(kind) {}

  void next(std::function<void(Chunk)> done) override {
    if (*ended_) return done(std::optional<std::string>{});
    // The callback may outlive this object (a closed connection): it holds
    // only what it needs.
    pieces_->next([kind = kind_, ended = ended_, done = std::move(done)](PieceResult piece) {
      if (!piece) return done(std::unexpected(piece.error()));
      if (!*piece) {
        *ended = true;
        return done(std::optional<std::string>(end_event(kind)));
      }
      done(std::optional<std::string>(piece_event(kind, **piece)));
    });
  }

 private:
  std::unique_ptr<PieceStream> pieces_;
  TransformKind kind_;
  std::shared_ptr<bool> ended_ = std::make_shared<bool>(false);
};

std::optional<std::string> credential_problem(const HttpRequest& req, ServiceContext& context,
                                              const Endpoint& endpoint) {
  if (!req.has_header("apikey")) return "Missing API key";
  if (!has_api_key(req, context.config.api_key)) return "Invalid API key";
  const std::string bearer = bearer_token(req);
  if (bearer.empty()) return "Missing bearer token";
  if (endpoint.onboarding && constant_time_equals(bearer, context.config.api_key)) return std::nullopt;
  if (auto access = context.auth.check_access_token(bearer); !access) return access.error().message;
  return std::nullopt;
}

void handle(const HttpRequest& req, HttpResponse& res, ServiceContext& context, const Endpoint& endpoint) {
  if (auto problem = credential_problem(req, context, endpoint)) return send_error(res, 401, *problem);
  auto request = parse_transform_request(endpoint.kind, req.body);
  if (!request) return send_error(res, 400, request.error());
  Engine& engine = endpoint.kind == TransformKind::translate ? context.translate_engine : context.rewrite_engine;
  res.status = 200;
  res.set_header("Cache-Control", "no-cache");
  res.set_stream("text/event-stream", [&engine, request = std::move(*request), kind = endpoint.kind](
                                          Executor executor, HttpResponse::StreamReady ready) {
    engine.start(request, executor, [kind, ready = std::move(ready)](StartResult started) {
      if (!started) return ready(std::unexpected(StreamRefusal{started.error().status, started.error().message}));
      ready(std::make_unique<EventStream>(std::move(*started), kind));
    });
  });
}

}  // namespace

void register_transform_routes(Router& router, ServiceContext& context) {
  for (const auto& endpoint : kEndpoints)
    router.post(
        endpoint.path,
        [&context, &endpoint](const HttpRequest& req, HttpResponse& res) { handle(req, res, context, endpoint); },
        [&context, &endpoint](const HttpRequest& req) {
          const bool key_as_bearer =
              endpoint.onboarding && constant_time_equals(bearer_token(req), context.config.api_key);
          return key_as_bearer ? Runs::on_io_thread : Runs::on_worker;
        });
}

}  // namespace velto::service
