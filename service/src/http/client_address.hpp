// The address a request comes from, for rate limits: the peer of the
// connection, or — when the peer is one of the trusted load balancers — the
// address the balancers name in X-Forwarded-For. A client cannot choose its
// own: whatever it writes sits before (to the left of) what the balancers
// add, whether they append to its line or add a line of their own, so every
// X-Forwarded-For line is read as one list, in order, and walked from its end
// only while each hop that handed the request on is trusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace velto::service {

// "198.51.100.1", "2001:db8::1", "[2001:db8::1]:443", "198.51.100.1:8080",
// "::ffff:198.51.100.1" -> the address in its one canonical text (IPv4-mapped
// IPv6 as IPv4, IPv6 compressed and lower-case); anything else -> nullopt.
std::optional<std::string> canonical_address(std::string_view text);

// `forwarded_for` holds the X-Forwarded-For lines in the order they came.
std::string client_address(std::string_view peer, const std::vector<std::string>& forwarded_for,
                           const std::vector<std::string>& trusted_proxies);

std::string client_address(const HttpRequest& request, const std::vector<std::string>& trusted_proxies);

}  // namespace velto::service
