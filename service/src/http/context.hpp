// What the route handlers share: the configuration, the sign-in service and
// the engines. Owned by Service; handlers only borrow it.
#pragma once

#include <string>
#include <vector>

#include <httplib.h>

#include "auth/auth_service.hpp"
#include "auth/rate_limiter.hpp"
#include "config.hpp"
#include "transform/engine.hpp"

namespace velto::service {

struct ServiceContext {
  const Config& config;
  AuthService& auth;
  RateLimiter& limiter;
  Engine& translate_engine;
  Engine& rewrite_engine;
};

// Each route file registers its handlers and the methods of its paths (so
// unknown paths answer 404 and known paths with another method 405).
struct RouteInfo {
  std::string pattern;  // std::regex over the path
  std::vector<std::string> methods;
};

std::vector<RouteInfo> register_transform_routes(httplib::Server& server, ServiceContext& context);
std::vector<RouteInfo> register_auth_routes(httplib::Server& server, ServiceContext& context);
std::vector<RouteInfo> register_update_routes(httplib::Server& server, ServiceContext& context);

}  // namespace velto::service
