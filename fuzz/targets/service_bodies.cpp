// The service's JSON bodies, as any client may send them: transformation
// requests and the sign-in API's sign-up, token and resend bodies.
// Input: one byte choosing the route, then the body. Each request carries the
// API key and, where the route needs one, a valid access token, so the body
// is what decides the outcome.
// Checks: no request ends in an internal error (an exception or a storage
// failure); every non-streamed answer is a JSON object; a streamed
// transformation, read back by the program's own answer reader, is exactly
// the echo engine's result for the request the service parsed from the body.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/checks.hpp"
#include "support/service_harness.hpp"
#include "transform/echo_engine.hpp"
#include "transform/request.hpp"
#include "translator/answer_reader.hpp"

using velto::fuzz::check;
using velto::fuzz::ServiceHarness;
namespace service = velto::service;

namespace {

struct Route {
  const char* target;
  bool transform;
  service::TransformKind kind;
  bool onboarding;
};

constexpr Route kRoutes[] = {
    {"/functions/v1/translate", true, service::TransformKind::translate, false},
    {"/functions/v1/rewrite", true, service::TransformKind::rewrite, false},
    {"/functions/v1/onboarding-translate", true, service::TransformKind::translate, true},
    {"/functions/v1/onboarding-rewrite", true, service::TransformKind::rewrite, true},
    {"/auth/v1/signup", false, {}, false},
    {"/auth/v1/token?grant_type=password", false, {}, false},
    {"/auth/v1/token?grant_type=refresh_token", false, {}, false},
    {"/auth/v1/token?grant_type=pkce", false, {}, false},
    {"/auth/v1/resend", false, {}, false},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static ServiceHarness harness;
  const Route& route = kRoutes[data[0] % std::size(kRoutes)];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::string request = std::string("POST ") + route.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  request += "apikey: " + std::string(ServiceHarness::kApiKey) + "\r\n";
  if (route.transform) {
    request += "Authorization: Bearer " +
               (route.onboarding ? std::string(ServiceHarness::kApiKey) : harness.access_token()) + "\r\n";
  }
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;

  const auto answer = harness.handle(request);
  check(answer.status != 500, "a body led to an internal error");
  check(answer.status != 401 || !route.transform, "a valid credential was refused");

  if (route.transform && answer.status == 200) {
    check(answer.streamed && !answer.stream_failed, "an accepted transformation was not streamed to its end");
    const auto parsed = service::parse_transform_request(route.kind, body);
    check(parsed.has_value(), "a body the request parser refuses was answered");
    const auto form = route.kind == service::TransformKind::translate ? velto::translator::AnswerForm::Translation
                                                                      : velto::translator::AnswerForm::Rewrite;
    velto::translator::AnswerReader reader(form, nullptr);
    reader.feed(answer.body);
    if (reader.accumulated() != service::echo_result(*parsed))
      std::fprintf(stderr, "answer:\n%s\nread back: %s\n", answer.body.c_str(), reader.accumulated().c_str());
    check(reader.accumulated() == service::echo_result(*parsed),
          "the streamed answer does not read back to the engine's result");
    return 0;
  }
  const auto json = nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
  check(json.is_object(), "an answer is not a JSON object");
  if (route.transform) {
    check(answer.status == 400, "a transformation body was refused with another status than 400");
    check(!service::parse_transform_request(route.kind, body).has_value(), "a valid body was refused");
  }
  return 0;
}
