/*
 * Implements the lookups on requests, the setters on responses and the decoding of paths and
 * queries. Header names compare without case, parameter names exactly; both lookups go through one
 * linear search that returns the first match. Paths and queries share one decoder and differ only
 * in how they treat a plus sign.
 */
#include "http/message.hpp"

#include <algorithm>

namespace velto::service {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  // The size check must come first, since std::equal reads as many characters from `b` as `a` has.
  // The unsigned parameters keep bytes above 127 from reaching tolower as negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

const std::string* find(const HeaderList& list, std::string_view name, bool ignore_case) {
  for (const auto& [key, value] : list)
    if (ignore_case ? same_name(key, name) : key == name) return &value;
  return nullptr;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An escape that is cut short or
// has a non-hex digit is copied as it stands.
std::string decode_component(std::string_view text, bool plus_is_space = true) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool HttpRequest::has_header(std::string_view name) const { return find(headers, name, true) != nullptr; }

// A missing header and an empty one both give ""; has_header tells them apart.
std::string HttpRequest::get_header_value(std::string_view name) const {
  const std::string* value = find(headers, name, true);
  return value ? *value : std::string();
}

std::vector<std::string> HttpRequest::get_header_values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) values.push_back(value);
  return values;
}

bool HttpRequest::has_param(std::string_view name) const { return find(params, name, false) != nullptr; }

std::string HttpRequest::get_param_value(std::string_view name) const {
  const std::string* value = find(params, name, false);
  return value ? *value : std::string();
}

std::string decode_path(std::string_view path) { return decode_component(path, false); }

HeaderList parse_query(std::string_view query) {
  HeaderList params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Splitting comes before decoding, so an encoded "&" or "=" stays part of its value. Only the
    // first "=" separates: "a=b=c" gives "b=c" for a, and a bare "flag" gets an empty value.
    const auto eq = pair.find('=');
    params.emplace_back(decode_component(pair.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : decode_component(pair.substr(eq + 1)));
  }
  return params;
}

// Replaces the value of an existing header and keeps the spelling of its name, so repeated calls
// do not add a second line.
void HttpResponse::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers)
    if (same_name(key, name)) {
      existing = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

bool HttpResponse::has_header(std::string_view name) const { return find(headers, name, true) != nullptr; }

void HttpResponse::set_content(std::string content, std::string type) {
  body = std::move(content);
  content_type = std::move(type);
}

void HttpResponse::set_redirect(const std::string& location, int redirect_status) {
  status = redirect_status;
  set_header("Location", location);
}

// Only stores `start`; nothing is produced yet.
void HttpResponse::set_stream(std::string type, StreamStart start) {
  content_type = std::move(type);
  stream = std::move(start);
}

}  // namespace velto::service
