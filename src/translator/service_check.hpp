#pragma once
// Settings' "Check": asks a service, before or after the user chose it, the
// two questions that tell whether the program can work with it, and says in
// plain words what answered:
//   GET {base}/health                  is something there, and what (the
//                                      reference service gives a name and a
//                                      version); where it is no route, GoTrue's
//                                      own {base}/auth/v1/health (the same);
//   GET {base}/auth/v1/settings        does its sign-in take this key (the
//                                      hosted-auth API's public settings,
//                                      behind the "apikey" header).
// Neither request follows a redirect; each has its own deadline.
#include <chrono>
#include <string>

#include "translator/service_selection.hpp"

namespace velto::translator {

struct CheckStep {
  bool ok = false;
  std::string text;  // one sentence
};

struct ServiceCheckReport {
  std::string base_url;
  CheckStep health;
  CheckStep sign_in;
  std::string name;     // as /health gave it, else empty
  std::string version;  // as /health gave it, else empty

  bool ok() const { return health.ok && sign_in.ok; }
};

// An empty key skips the sign-in question (its step says so).
ServiceCheckReport check_service(const ServiceEndpoint& endpoint,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace velto::translator
