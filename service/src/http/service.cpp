#include "http/service.hpp"

#include <chrono>
#include <iostream>
#include <thread>

#include "auth/crypto.hpp"
#include "http/respond.hpp"

namespace velto::service {
namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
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
  const std::string& rewrite_name = c.rewrite_engine.empty() ? c.engine : c.rewrite_engine;
  if (rewrite_name == c.engine) {
    service->rewrite_engine_ = service->translate_engine_.get();
  } else {
    auto rewrite = make_engine(rewrite_name, c);
    if (!rewrite) return std::unexpected(rewrite.error());
    service->own_rewrite_engine_ = std::move(*rewrite);
    service->rewrite_engine_ = service->own_rewrite_engine_.get();
  }
  return service;
}

static ServerOptions server_options(const Config& c) {
  ServerOptions options;
  options.limits.max_request_line_bytes = c.max_request_line_bytes;
  options.limits.max_header_bytes = c.max_header_bytes;
  options.limits.max_body_bytes = c.max_body_bytes;
  options.limits.request_timeout = std::chrono::seconds(c.request_timeout_seconds);
  options.limits.keep_alive_timeout = std::chrono::seconds(c.keep_alive_timeout_seconds);
  options.limits.write_timeout = std::chrono::seconds(c.write_timeout_seconds);
  options.limits.max_connections = c.max_connections;
  options.io_threads = c.io_threads > 0 ? c.io_threads : std::max(1u, std::thread::hardware_concurrency());
  options.worker_threads = c.worker_threads;
  options.password_threads =
      c.password_threads > 0 ? c.password_threads : std::max(1u, std::thread::hardware_concurrency());
  options.max_password_queue = c.max_password_queue;
  options.max_password_wait = std::chrono::milliseconds(c.max_password_wait_ms);
  options.default_headers = {{"Access-Control-Allow-Origin", c.cors_allowed_origin},
                             {"Access-Control-Expose-Headers", "X-Supabase-Api-Version, Content-Length"},
                             {"X-Supabase-Api-Version", "2024-01-01"}};
  return options;
}

std::expected<int, std::string> Service::bind() {
  server_ = std::make_unique<HttpServer>(router_, server_options(config_));
  auto port = server_->bind(config_.listen_host, config_.port);
  if (!port) return std::unexpected(port.error());
  port_ = *port;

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
  register_transform_routes(router_, *context_);
  register_auth_routes(router_, *context_);
  register_update_routes(router_, *context_);
  // Answered on the I/O thread: a balancer's health check must not wait
  // behind busy workers. The name and version tell a person checking the
  // address (the program's Settings) what answered.
  router_.get(
      "/health",
      [this](const HttpRequest&, HttpResponse& res) {
        send_json(res, 200,
                  {{"status", "ok"},
                   {"name", "velto-service"},
                   {"version", VELTO_SERVICE_VERSION},
                   {"engine", translate_engine_->name()},
                   {"rewrite_engine", rewrite_engine_->name()}});
      },
      Runs::on_io_thread);
  return port_;
}

void Service::run() {
  std::cout << "[service] listening on http://" << config_.listen_host << ":" << port_ << " (engine "
            << translate_engine_->name() << ", rewrite engine " << rewrite_engine_->name() << ")" << std::endl;
  server_->run();
}

void Service::stop() {
  if (server_) server_->stop();
}

}  // namespace velto::service
