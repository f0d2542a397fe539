// Routes by method and path pattern, with the rules every route shares:
// unknown paths 404, known paths with another method 405 (with Allow), CORS
// preflights, HEAD answered by the GET handler, a handler's exception a 500.
#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace velto::service {

using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;

// Where a handler runs. Password hashing (Argon2id, 64 MiB and tens of
// milliseconds each) has a pool of its own, so a storm of sign-ins cannot
// starve the other routes; a handler that never blocks runs on the I/O thread.
enum class Runs { on_io_thread, on_worker, on_password_worker };
// Where one request of a route runs, for a route whose requests differ.
using Placement = std::function<Runs(const HttpRequest&)>;

class Router {
 public:
  // `pattern` is a std::regex over the whole path; its groups land in req.matches.
  void get(const std::string& pattern, Handler handler, Runs runs = Runs::on_worker) {
    add("GET", pattern, std::move(handler), runs);
  }
  void post(const std::string& pattern, Handler handler, Runs runs = Runs::on_worker) {
    add("POST", pattern, std::move(handler), runs);
  }
  void post(const std::string& pattern, Handler handler, Placement placement) {
    add("POST", pattern, std::move(handler), std::move(placement));
  }
  void add(const std::string& method, const std::string& pattern, Handler handler, Runs runs = Runs::on_worker) {
    add(method, pattern, std::move(handler), [runs](const HttpRequest&) { return runs; });
  }
  void add(const std::string& method, const std::string& pattern, Handler handler, Placement placement);

  // Where the handler of this request runs (the shared rules need no worker).
  Runs placement(const HttpRequest& req) const;

  // Runs the request's handler (or answers the shared rules) into `res`. May
  // block (database, password hashing): the server calls it off its I/O threads.
  void handle(HttpRequest& req, HttpResponse& res) const;

 private:
  struct Route {
    std::string pattern;
    bool literal;  // no regex syntax: compared as a string, which costs far less per request
    std::regex compiled;
    std::vector<std::pair<std::string, Handler>> handlers;      // by method
    std::vector<std::pair<std::string, Placement>> placements;  // by method
  };
  const Route* match(const HttpRequest& req, std::smatch* groups) const;

  std::vector<Route> routes_;
};

// {"error": message} with the status: the error form of the non-auth routes.
void send_error(HttpResponse& res, int status, const std::string& message);

}  // namespace velto::service
