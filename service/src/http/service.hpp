// The whole service: storage, sign-in, engines, the routes and the HTTP server
// with its limits.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "auth/auth_service.hpp"
#include "config.hpp"
#include "http/context.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace velto::service {

class Service {
 public:
  static std::expected<std::unique_ptr<Service>, std::string> create(Config config);

  // Binds the listening socket; gives the port (useful with port 0).
  std::expected<int, std::string> bind();
  // Serves until stop(); call after bind().
  void run();
  void stop();

  const Config& config() const { return config_; }

 private:
  explicit Service(Config config) : config_(std::move(config)) {}
  void install_routes();

  Config config_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<Mailer> mailer_;
  std::unique_ptr<AuthService> auth_;
  std::unique_ptr<RateLimiter> limiter_;
  std::unique_ptr<Engine> translate_engine_;
  // One engine serves both when they are the same kind (one model check, one
  // transfer thread for the openai engine).
  std::unique_ptr<Engine> own_rewrite_engine_;
  Engine* rewrite_engine_ = nullptr;
  std::unique_ptr<ServiceContext> context_;
  Router router_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace velto::service
