/*
 * Checks a service address or key typed by the user and returns it in one normalized spelling, or
 * a sentence saying why it is refused. An address is trimmed, screened byte by byte, then split
 * into scheme, authority and path; the host is parsed as IPv6 when bracketed, otherwise as IPv4 or
 * a name. The loopback test comes last because plain http depends on the host already found. The
 * functions keep no state.
 */
#include "translator/service_address.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"

namespace velto::translator {
namespace {

constexpr std::size_t kMaxKeyLength = 8192;

std::unexpected<std::string> refused(const char* reason) { return std::unexpected(std::string(reason)); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Works on ASCII alone and ignores the locale, so the same input gives the same spelling on every
// machine.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

// Four decimal numbers from 0 to 255 without leading zeros: the one spelling
// every resolver reads the same way ("0127.1" is octal to some of them).
std::optional<std::array<int, 4>> parse_ipv4(std::string_view text) {
  std::array<int, 4> parts{};
  std::size_t at = 0;
  for (int index = 0; index < 4; ++index) {
    if (index > 0) {
      if (at >= text.size() || text[at] != '.') return std::nullopt;
      ++at;
    }
    const std::size_t start = at;
    int value = 0;
    while (at < text.size() && is_digit(text[at]) && at - start < 3) value = value * 10 + (text[at++] - '0');
    const std::size_t length = at - start;
    if (length == 0 || value > 255 || (length > 1 && text[start] == '0')) return std::nullopt;
    parts[index] = value;
  }
  if (at != text.size()) return std::nullopt;
  return parts;
}

// An IPv6 address (no brackets, no zone) as its eight groups.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view text) {
  // Groups are collected left to right without regard to "::", whose position is kept in gap; the
  // zeros are put in at the end. "::" alone skips the loop and gives eight zero groups, while
  // empty text fails for want of eight.
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // where "::" stands, in groups
  std::size_t at = 0;
  if (text.starts_with("::")) {
    gap = 0;
    at = 2;
  } else if (text.starts_with(":")) {
    return std::nullopt;
  }
  while (at < text.size()) {
    if (count == 8) return std::nullopt;
    const std::size_t end = text.find(':', at);
    const std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (part.find('.') != std::string_view::npos) {  // an IPv4 tail: the last two groups
      const auto v4 = parse_ipv4(part);
      if (end != std::string_view::npos || count > 6 || !v4) return std::nullopt;
      groups[count++] = static_cast<std::uint16_t>(((*v4)[0] << 8) | (*v4)[1]);
      groups[count++] = static_cast<std::uint16_t>(((*v4)[2] << 8) | (*v4)[3]);
      break;
    }
    if (part.empty() || part.size() > 4) return std::nullopt;
    std::uint16_t value = 0;
    for (char c : part) {
      if (!is_hex(c)) return std::nullopt;
      value = static_cast<std::uint16_t>(value * 16 + (is_digit(c) ? c - '0' : lower_ascii(c) - 'a' + 10));
    }
    groups[count++] = value;
    if (end == std::string_view::npos) break;
    at = end + 1;
    if (at < text.size() && text[at] == ':') {
      // A second "::" would leave the number of zeros in each gap ambiguous.
      if (gap >= 0) return std::nullopt;
      gap = count;
      ++at;
    } else if (at == text.size()) {
      return std::nullopt;  // a single trailing colon
    }
  }
  if (gap < 0) {
    if (count != 8) return std::nullopt;
    return groups;
  }
  if (count == 8) return std::nullopt;  // "::" stands for at least one group
  std::array<std::uint16_t, 8> full{};
  // Groups before the gap keep their places and the rest move to the end. For "fe80::1", count is
  // 2 and gap is 1, so tail is 1: full[0] is 0xfe80, full[7] is 1 and the six between stay zero.
  const int tail = count - gap;
  for (int i = 0; i < gap; ++i) full[i] = groups[i];
  for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
  return full;
}

// Labels of letters, digits, hyphens and underscores, 1 to 63 characters,
// not starting or ending with a hyphen.
bool is_host_name(std::string_view host) {
  // Expects a host already in lower case; capitals are refused below. An empty label fails too, so
  // "a..b" and a trailing dot are not accepted.
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::size_t length = dot == std::string_view::npos ? std::string_view::npos : dot - start;
    const std::string_view label = host.substr(start, length);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_digit(c) && !(c >= 'a' && c <= 'z') && c != '-' && c != '_') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Browsers and libcurl read a host whose last label is a number as an IPv4
// address in one of several spellings ("127.1", "0x7f.1"); the program takes
// only the plain one, so such a host means the same to every part.
bool looks_numeric(std::string_view host) {
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  // A host ending in a dot counts as not numeric here and is then refused by is_host_name for its
  // empty label.
  if (last.empty()) return false;
  if (last.starts_with("0x")) return true;
  for (char c : last) {
    if (!is_digit(c)) return false;
  }
  return true;
}

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

bool is_loopback_host(std::string_view host_in) {
  // Brackets come off because check_service_address passes an IPv6 host with them, while other
  // callers may pass it bare.
  const std::string host = lowered(without_brackets(host_in));
  if (host == "localhost") return true;
  if (const auto v4 = parse_ipv4(host)) return (*v4)[0] == 127;
  if (const auto v6 = parse_ipv6(host)) {
    for (int i = 0; i < 7; ++i) {
      if ((*v6)[i] != 0) return false;
    }
    return (*v6)[7] == 1;
  }
  return false;
}

std::expected<std::string, std::string> check_service_address(std::string_view address_in) {
  const std::string_view address = trim_whitespace(address_in);
  if (address.empty()) return refused("Give the service's address, such as https://velto.example.com");
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return refused("The address must not contain spaces or line breaks");
    if (byte >= 0x80)
      return refused("The address must be plain ASCII: write an international host name in its xn-- form");
    // Browsers read a backslash as a slash, libcurl does not: the two would
    // reach different hosts.
    if (c == '\\') return refused("The address must not contain a backslash");
  }
  const std::size_t scheme_end = address.find("://");
  const std::string scheme =
      scheme_end == std::string_view::npos ? std::string() : lowered(address.substr(0, scheme_end));
  // Also catches an address without "://", whose scheme is empty; the offset scheme_end + 3 below
  // relies on that.
  if (scheme != "https" && scheme != "http")
    return refused("The address must start with https:// (or http:// for a service on this machine)");

  const std::string_view rest = address.substr(scheme_end + 3);
  // The authority ends at the first of these characters, so an @ inside the path is not mistaken
  // for a user name.
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view tail =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos)
    return refused("The address must not hold a user name or password (the part before @)");
  if (tail.find('?') != std::string_view::npos) return refused("The address must not have a query (the part from ?)");
  if (tail.find('#') != std::string_view::npos)
    return refused("The address must not have a fragment (the part from #)");

  std::string host;
  std::string_view port_text;
  bool has_port = false;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused("The address's host is not a valid IPv6 address");
    const std::string_view inside = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    // Only a port may follow the bracket, so "[::1]x" is refused. A zone such as "%eth0" fails in
    // parse_ipv6.
    if (!parse_ipv6(inside) || (!after.empty() && after.front() != ':'))
      return refused("The address's host is not a valid IPv6 address");
    host = "[" + lowered(inside) + "]";
    has_port = !after.empty();
    if (has_port) port_text = after.substr(1);
  } else {
    // An IPv6 address without brackets is cut at its first colon: "::1" leaves an empty host and
    // is refused below.
    const std::size_t colon = authority.find(':');
    host = lowered(authority.substr(0, colon));
    has_port = colon != std::string_view::npos;
    if (has_port) port_text = authority.substr(colon + 1);
    if (host.empty()) return refused("The address has no host name");
    if (!parse_ipv4(host)) {
      // Asked before is_host_name, which would accept "127.1" as a name made of digit labels.
      if (looks_numeric(host))
        return refused("The address's host is not valid: write an IPv4 address as four numbers from 0 to 255");
      if (!is_host_name(host)) return refused("The address's host name is not valid");
    }
  }

  std::string port;
  if (has_port) {
    // Five digits at most keep value under 100000. Leading zeros count towards the five: "00443"
    // gives 443, "000443" is refused.
    const bool digits =
        !port_text.empty() && port_text.size() <= 5 && std::all_of(port_text.begin(), port_text.end(), is_digit);
    long value = 0;
    if (digits) {
      for (char c : port_text) value = value * 10 + (c - '0');
    }
    if (!digits || value < 1 || value > 65535) return refused("The address's port must be a number from 1 to 65535");
    port = ":" + std::to_string(value);
  }

  // The host is in its final form here, so the exception for plain http is decided on the same
  // text that is returned.
  if (scheme == "http" && !is_loopback_host(host))
    return refused("http:// is only for a service on this machine (127.0.0.1, ::1 or localhost): use https://");

  std::string_view path = tail;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return scheme + "://" + host + port + std::string(path);
}

std::expected<std::string, std::string> check_service_key(std::string_view key_in) {
  const std::string_view key = trim_whitespace(key_in);
  if (key.empty()) return refused("Give the service's API key");
  // Measured after trimming, so blanks around a pasted key do not count towards the limit.
  if (key.size() > kMaxKeyLength)
    return std::unexpected("The API key is too long (at most " + std::to_string(kMaxKeyLength) + " characters)");
  for (char c : key) {
    const auto byte = static_cast<unsigned char>(c);
    // A line break inside the key would end the request header early and start another one.
    if (byte <= 0x20 || byte >= 0x7F)
      return refused("The API key must be one word of plain characters, without spaces or line breaks");
  }
  return std::string(key);
}

}  // namespace velto::translator
