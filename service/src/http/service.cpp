#include "http/service.hpp"

#include <chrono>
#include <iostream>
#include <regex>

#include "auth/crypto.hpp"
#include "http/respond.hpp"
#include "platform/process_control.hpp"

namespace velto::service {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct CompiledRoute {
  std::regex pattern;
  std::vector<std::string> methods;
};

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out;
}

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::create(Config config) {
  if (auto ok = init_crypto(); !ok) return std::unexpected(ok.error());
  std::unique_ptr<Service> service(new Service(std::move(config)));
  const Config& c = service->config_;
  auto store = Store::open(DatabaseSettings{c.database_url, c.database_path(), c.database_pool_size});
  if (!store) return std::unexpected(store.error());
  service->store_ = std::move(*store);
  std::cout << "[service] database: "
            << (c.database_url.empty() ? "SQLite " + c.database_path().string() : redact_database_url(c.database_url))
            << std::endl;
  service->mailer_ = std::make_unique<Mailer>(c.outbox_dir());
  auto translate = make_engine(c.engine, c);
  if (!translate) return std::unexpected(translate.error());
  service->translate_engine_ = std::move(*translate);
  auto rewrite = make_engine(c.rewrite_engine.empty() ? c.engine : c.rewrite_engine, c);
  if (!rewrite) return std::unexpected(rewrite.error());
  service->rewrite_engine_ = std::move(*rewrite);
  return service;
}

std::expected<int, std::string> Service::bind() {
  server_.new_task_queue = [threads = config_.worker_threads] { return new httplib::ThreadPool(threads); };
  server_.set_tcp_nodelay(true);  // each piece leaves at once
  server_.set_payload_max_length(config_.max_body_bytes);
  server_.set_keep_alive_timeout(config_.keep_alive_timeout_seconds);
  server_.set_socket_options([this](socket_t fd) {
    httplib::default_socket_options(fd);
    listen_fd_ = fd;
  });
  if (config_.port == 0) {
    port_ = server_.bind_to_any_port(config_.listen_host);
    if (port_ <= 0) return std::unexpected("Cannot listen on " + config_.listen_host);
  } else {
    if (!server_.bind_to_port(config_.listen_host, config_.port))
      return std::unexpected("Cannot listen on " + config_.listen_host + ":" + std::to_string(config_.port));
    port_ = config_.port;
  }
  widen_listen_backlog(listen_fd_);

  AuthSettings settings;
  settings.jwt_secret = config_.jwt_secret;
  settings.base_url = config_.base_url(port_);
  settings.issuer = settings.base_url + "/auth/v1";
  settings.access_token_ttl_seconds = config_.access_token_ttl_seconds;
  settings.refresh_token_reuse_seconds = config_.refresh_token_reuse_seconds;
  settings.auto_confirm = config_.auto_confirm;
  settings.allowed_redirect_urls = config_.allowed_redirect_urls;
  auth_ = std::make_unique<AuthService>(*store_, *mailer_, settings, unix_now);
  limiter_ = std::make_unique<RateLimiter>(*store_, config_.rate_limits, unix_now);
  context_ = std::make_unique<ServiceContext>(
      ServiceContext{config_, *auth_, *limiter_, *translate_engine_, *rewrite_engine_});
  install_routes();
  return port_;
}

void Service::install_routes() {
  std::vector<RouteInfo> routes;
  for (auto& group : {register_transform_routes(server_, *context_), register_auth_routes(server_, *context_),
                      register_update_routes(server_, *context_)})
    routes.insert(routes.end(), group.begin(), group.end());
  server_.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, 200, {{"status", "ok"}, {"engine", translate_engine_->name()},
                         {"rewrite_engine", rewrite_engine_->name()}});
  });
  routes.push_back({"/health", {"GET", "HEAD"}});

  auto compiled = std::make_shared<std::vector<CompiledRoute>>();
  for (const auto& r : routes) compiled->push_back({std::regex(r.pattern), r.methods});

  server_.set_default_headers({{"Access-Control-Allow-Origin", config_.cors_allowed_origin},
                               {"Access-Control-Expose-Headers", "X-Supabase-Api-Version, Content-Length"},
                               {"X-Supabase-Api-Version", "2024-01-01"}});

  server_.set_pre_routing_handler([compiled](const httplib::Request& req, httplib::Response& res) {
    const CompiledRoute* route = nullptr;
    for (const auto& r : *compiled)
      if (std::regex_match(req.path, r.pattern)) { route = &r; break; }
    if (!route) {
      send_error(res, 404, "Not found: " + req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.method == "OPTIONS") {  // CORS preflight
      res.status = 204;
      res.set_header("Access-Control-Allow-Methods", join(route->methods) + ", OPTIONS");
      const std::string requested = req.get_header_value("Access-Control-Request-Headers");
      res.set_header("Access-Control-Allow-Headers",
                     requested.empty() ? "authorization, apikey, content-type, x-client-info" : requested);
      res.set_header("Access-Control-Max-Age", "86400");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (std::ranges::find(route->methods, req.method) == route->methods.end()) {
      res.set_header("Allow", join(route->methods) + ", OPTIONS");
      send_error(res, 405, "Method not allowed: " + req.method + " " + req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Errors the library answers by itself (body too large, malformed request)
  // get a JSON body too.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [limit = config_.max_body_bytes](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty() || res.content_provider_)
      return httplib::Server::HandlerResponse::Unhandled;
    if (res.status == 413)
      send_error(res, 413, "Request body too large (limit " + std::to_string(limit) + " bytes)");
    else
      send_error(res, res.status, res.status == 400 ? "Bad request" : "HTTP error " + std::to_string(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));

  server_.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown error";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << "[http] " << req.method << " " << req.path << " failed: " << what << std::endl;
    send_error(res, 500, "Internal error");
  });

  // Paths only: queries can carry one-time codes and tokens.
  server_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cout << "[http] " << req.method << " " << req.path << " " << res.status << std::endl;
  });
}

void Service::run() {
  std::cout << "[service] listening on http://" << config_.listen_host << ":" << port_ << " (engine "
            << translate_engine_->name() << ", rewrite engine " << rewrite_engine_->name() << ")" << std::endl;
  server_.listen_after_bind();
}

void Service::stop() { server_.stop(); }

}  // namespace velto::service
