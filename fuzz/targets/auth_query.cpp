// The sign-in routes' query strings and form bodies, as any link or page may
// make a browser send them: the authorize page and its submission, the
// e-mail confirmation link, the token grant and the logout scope.
// Input: one byte choosing the route, then the query (or form) text; blanks
// and control characters are percent-encoded so the request line stays one
// line, everything else (percent escapes, '&', '=', '+') reaches the query
// parser as it is.
// Checks: no request ends in an internal error; a redirect only ever leads to
// an allowed address (loopback); a page never holds a received value that
// has markup characters without escaping them. A value such as "<t" also
// occurs in the page's own markup ("<title>"), so a value counts as echoed
// unescaped only when it occurs more often than in the page answered to the
// same request with its markup characters neutralised.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_service.hpp"
#include "support/checks.hpp"
#include "support/service_harness.hpp"

using velto::fuzz::check;
using velto::fuzz::ServiceHarness;

namespace {

enum class Carries { Query, Form };

struct Route {
  const char* method;
  const char* path;
  Carries carries;
  const char* body;  // a JSON body sent with the query, or nullptr
  bool bearer;
};

constexpr Route kRoutes[] = {
    {"GET", "/auth/v1/authorize", Carries::Query, nullptr, false},
    {"POST", "/auth/v1/authorize", Carries::Query, nullptr, false},
    {"POST", "/auth/v1/authorize", Carries::Form, nullptr, false},
    {"GET", "/auth/v1/verify", Carries::Query, nullptr, false},
    {"POST", "/auth/v1/token", Carries::Query, R"({"email":"fuzz@example.com","password":"fuzz-password"})", false},
    {"POST", "/auth/v1/logout", Carries::Query, nullptr, true},
};

constexpr std::string_view kMarkup = "<>\"'";

bool has_markup(std::string_view text) { return text.find_first_of(kMarkup) != std::string_view::npos; }

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

velto::fuzz::Answer send(ServiceHarness& harness, const Route& route, std::string_view raw) {
  const std::string text = velto::fuzz::encode_query_value(raw);
  std::string request = std::string(route.method) + " " + route.path;
  if (route.carries == Carries::Query) request += "?" + text;
  request += " HTTP/1.1\r\nHost: 127.0.0.1\r\napikey: " + std::string(ServiceHarness::kApiKey) + "\r\n";
  if (route.bearer) request += "Authorization: Bearer " + harness.access_token() + "\r\n";
  std::string body;
  if (route.carries == Carries::Form) {
    body = text;
    request += "Content-Type: application/x-www-form-urlencoded\r\n";
  } else if (route.body != nullptr) {
    body = route.body;
    request += "Content-Type: application/json\r\n";
  }
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return harness.handle(request);
}

// The decoded parameters again, percent-encoded whole, with every markup
// character of their values replaced by '_'.
std::string neutralised(const velto::service::HeaderList& params) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto encode = [](std::string_view text, bool neutral) {
    std::string out;
    for (const unsigned char c : text) {
      if (neutral && kMarkup.find(static_cast<char>(c)) != std::string_view::npos) {
        out += '_';
      } else if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  };
  std::string query;
  for (const auto& [name, value] : params) {
    if (!query.empty()) query += '&';
    query += encode(name, false) + "=" + encode(value, true);
  }
  return query;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ServiceHarness harness;
  const Route& route = kRoutes[data[0] % std::size(kRoutes)];
  const std::string_view raw(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto answer = send(harness, route, raw);
  check(answer.status != 500, "a query led to an internal error");
  if (answer.status >= 300 && answer.status < 400) {
    const auto location = answer.header("Location");
    check(location.has_value(), "a redirect without an address");
    check(velto::service::is_allowed_redirect(*location, {}), "a redirect to an address that is not allowed");
  }
  const auto type = answer.header("Content-Type");
  if (type && type->starts_with("text/html")) {
    std::optional<velto::fuzz::Answer> baseline;
    for (const auto& [name, value] : answer.params) {
      if (!has_markup(value) || answer.body.find(value) == std::string::npos) continue;
      if (!baseline) baseline = send(harness, route, neutralised(answer.params));
      check(occurrences(answer.body, value) <= occurrences(baseline->body, value),
            "a page holds a received value with markup unescaped");
    }
  }
  return 0;
}
