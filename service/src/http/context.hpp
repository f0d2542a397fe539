// What the route handlers share: the configuration, the sign-in service and
// the engines. Owned by Service; handlers only borrow it.
#pragma once

#include <string>
#include <vector>

#include "auth/auth_service.hpp"
#include "auth/rate_limiter.hpp"
#include "config.hpp"
#include "http/router.hpp"
#include "transform/engine.hpp"

namespace velto::service {

struct ServiceContext {
  const Config& config;
  AuthService& auth;
  RateLimiter& limiter;
  Engine& translate_engine;
  Engine& rewrite_engine;
};

// Each route file adds its handlers to the router.
void register_transform_routes(Router& router, ServiceContext& context);
void register_auth_routes(Router& router, ServiceContext& context);
void register_update_routes(Router& router, ServiceContext& context);

}  // namespace velto::service
