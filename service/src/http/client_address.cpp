#include "http/client_address.hpp"

#include <algorithm>

namespace velto::service {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "::ffff:127.0.0.1" (an IPv4 peer on an IPv6 socket) is 127.0.0.1.
std::string_view plain(std::string_view address) {
  if (address.starts_with("::ffff:") && address.find('.') != std::string_view::npos) address.remove_prefix(7);
  return address;
}

}  // namespace

std::string client_address(std::string_view peer, std::string_view forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  auto trusted = [&](std::string_view address) {
    return std::ranges::any_of(trusted_proxies, [&](const std::string& t) { return plain(t) == plain(address); });
  };
  std::string_view current = plain(peer);
  // Walk the header from its end while each hop is a trusted balancer.
  while (trusted(current) && !forwarded_for.empty()) {
    auto comma = forwarded_for.rfind(',');
    std::string_view hop = trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
    forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
    if (hop.empty() || hop.size() > 64) break;
    current = plain(hop);
  }
  return std::string(current);
}

}  // namespace velto::service
