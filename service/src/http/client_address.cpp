/*
 * Finds the address a request is counted against. The peer and the configured proxies are first
 * brought to one canonical text, so that plain string comparison can tell whether a hop is listed.
 * If the peer is listed, the X-Forwarded-For entries are walked from the right until an address
 * that is not listed turns up.
 */
#include "http/client_address.hpp"

#include <algorithm>

#include <boost/asio/ip/address.hpp>

namespace velto::service {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Checks only the shape of a port, not its range: 99999 passes, since the port is dropped anyway.
bool all_digits(std::string_view text) {
  return !text.empty() && text.size() <= 5 && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Every entry of every line, left to right.
std::vector<std::string_view> hops(const std::vector<std::string>& lines) {
  // The views point into `lines`, which must outlive the result. Empty entries are kept, so "a,,b"
  // gives three.
  std::vector<std::string_view> out;
  for (const std::string& line : lines) {
    std::string_view rest = line;
    while (true) {
      const auto comma = rest.find(',');
      out.push_back(trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> canonical_address(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() > 64) return std::nullopt;
  // Some balancers write the client's port too: "[v6]:port", "v4:port".
  if (text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = text.substr(close + 1);
    if (!after.empty() && !(after.front() == ':' && all_digits(after.substr(1)))) return std::nullopt;
    text = text.substr(1, close - 1);
  } else if (const auto colon = text.find(':');
             colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    // Exactly one colon means "v4:port", because an IPv6 address has at least two.
    if (!all_digits(text.substr(colon + 1))) return std::nullopt;
    text = text.substr(0, colon);
  }
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

std::string client_address(std::string_view peer, const std::vector<std::string>& forwarded_for,
                           const std::vector<std::string>& trusted_proxies) {
  std::vector<std::string> trusted;
  for (const auto& proxy : trusted_proxies)
    if (auto address = canonical_address(proxy)) trusted.push_back(std::move(*address));
  auto is_trusted = [&](const std::string& address) { return std::ranges::find(trusted, address) != trusted.end(); };

  std::string current = canonical_address(peer).value_or(std::string(peer));
  // A peer that is not listed connected directly, so its X-Forwarded-For is ignored.
  if (!is_trusted(current)) return current;
  const auto list = hops(forwarded_for);
  // Each entry was written by the hop to its right; walk left while that hop
  // is trusted. An entry that is no address stops the walk: the request is
  // then counted against the trusted hop that handed it on.
  for (auto hop = list.rbegin(); hop != list.rend() && is_trusted(current); ++hop) {
    auto address = canonical_address(*hop);
    if (!address) break;
    current = std::move(*address);
  }
  return current;
}

std::string client_address(const HttpRequest& request, const std::vector<std::string>& trusted_proxies) {
  return client_address(request.remote_addr, request.get_header_values("X-Forwarded-For"), trusted_proxies);
}

}  // namespace velto::service
