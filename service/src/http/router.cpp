/*
 * Keeps one route per distinct pattern, in order of registration, and answers a request from the
 * first route whose pattern fits the path. placement and handle look up the route and method
 * separately but by the same rules, so the server can ask where a request runs before running it.
 * Adding a route changes the table without a lock, so registration has to end before several
 * threads serve requests.
 */
#include "http/router.hpp"

#include <algorithm>
#include <iostream>

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

std::string allowed_methods(const std::vector<std::pair<std::string, Handler>>& handlers) {
  std::string out;
  auto add = [&](const std::string& m) {
    if (out.find(m) == std::string::npos) out += (out.empty() ? "" : ", ") + m;
  };
  for (const auto& [method, _] : handlers) {
    add(method);
    // The GET handler also answers HEAD, so a route with GET and POST gives "GET, HEAD, POST".
    if (method == "GET") add("HEAD");
  }
  return out;
}

}  // namespace

void send_error(HttpResponse& res, int status, const std::string& message) {
  res.status = status;
  // A handler may have set a stream before reporting an error; the server would send it in place
  // of this body.
  res.stream = nullptr;
  res.set_content(nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                  "application/json");
}

void Router::add(const std::string& method, const std::string& pattern, Handler handler, Placement placement) {
  auto it = std::ranges::find(routes_, pattern, &Route::pattern);
  if (it == routes_.end()) {
    // A dot counts as regex syntax, so /a.txt is compiled while /health is compared as plain text.
    const bool literal = pattern.find_first_of(R"(\^$.|?*+()[]{})") == std::string::npos;
    routes_.push_back({pattern, literal, literal ? std::regex() : std::regex(pattern), {}, {}});
    it = routes_.end() - 1;
  }
  it->handlers.emplace_back(method, std::move(handler));
  it->placements.emplace_back(method, std::move(placement));
}

const Router::Route* Router::match(const HttpRequest& req, std::smatch* groups) const {
  for (const auto& r : routes_) {
    if (r.literal ? req.path == r.pattern
        : groups  ? std::regex_match(req.path, *groups, r.compiled)
                  : std::regex_match(req.path, r.compiled))
      return &r;
  }
  return nullptr;
}

Runs Router::placement(const HttpRequest& req) const {
  const std::string wanted = req.method == "HEAD" ? "GET" : req.method;
  const Route* route = match(req, nullptr);
  if (!route) return Runs::on_io_thread;  // 404
  // The first entry for a method wins, as in handle, so registering a method twice leaves the
  // earlier handler in effect.
  for (const auto& [method, runs] : route->placements)
    if (method == wanted) return runs(req);
  return Runs::on_io_thread;  // 405 or a preflight
}

void Router::handle(HttpRequest& req, HttpResponse& res) const {
  std::smatch groups;
  const Route* route = match(req, &groups);
  if (!route) return send_error(res, 404, "Not found: " + req.path);
  // matches[0] is the whole path for either kind of route, so a pattern's first group is
  // matches[1].
  if (route->literal)
    req.matches = {req.path};
  else
    req.matches.assign(groups.begin(), groups.end());

  if (req.method == "OPTIONS") {  // CORS preflight
    res.status = 204;
    res.set_header("Access-Control-Allow-Methods", allowed_methods(route->handlers) + ", OPTIONS");
    const std::string requested = req.get_header_value("Access-Control-Request-Headers");
    res.set_header("Access-Control-Allow-Headers",
                   requested.empty() ? "authorization, apikey, content-type, x-client-info" : requested);
    res.set_header("Access-Control-Max-Age", "86400");
    return;
  }
  const std::string wanted = req.method == "HEAD" ? "GET" : req.method;
  auto handler = std::ranges::find(route->handlers, wanted, &std::pair<std::string, Handler>::first);
  if (handler == route->handlers.end()) {
    res.set_header("Allow", allowed_methods(route->handlers) + ", OPTIONS");
    return send_error(res, 405, "Method not allowed: " + req.method + " " + req.path);
  }
  try {
    handler->second(req, res);
  } catch (const std::exception& e) {
    std::cerr << "[http] " << req.method << " " << req.path << " failed: " << e.what() << std::endl;
    // Drops any headers or body the handler set before it threw.
    res = HttpResponse{};
    send_error(res, 500, "Internal error");
  }
}

}  // namespace velto::service
