// The address a request comes from, for rate limits: the peer of the
// connection, or — when the peer is one of the trusted load balancers — the
// last address in X-Forwarded-For that is not one of them. A client cannot
// choose its own: what it writes into the header sits before the entries the
// balancers append.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velto::service {

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

}  // namespace velto::service
