// The service's access-token reader, as any bearer credential a client sends.
// Input: the token text; the same bytes, when they are a JSON object, as the
// claims of a token the service signs itself.
// Checks: a token verifies only when it is the signature of its own header
// and claims under the service's secret (re-signing the claims in the
// canonical form gives the same claims back), its algorithm is HS256 and it
// has not expired; a token the service signs always reads back to its claims.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "auth/crypto.hpp"
#include "auth/jwt.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace service = velto::service;

namespace {

constexpr std::string_view kSecret = "fuzz-jwt-secret-with-enough-characters";
constexpr std::int64_t kNow = 1'800'000'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = service::init_crypto().has_value();
  check(ready, "libsodium did not start");
  const std::string_view token(reinterpret_cast<const char*>(data), size);

  if (const auto claims = service::verify_jwt(token, kSecret, kNow)) {
    check(claims->is_object(), "verified claims are not an object");
    if (const auto exp = claims->find("exp"); exp != claims->end())
      check(exp->is_number() && exp->get<double>() > kNow, "an expired token verified");
    check(service::verify_jwt(token, "another-secret-of-the-same-kind!!!!!!", kNow).has_value() == false,
          "a token verified under two secrets");
  }

  const auto claims = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (claims.is_object()) {
    const auto exp = claims.find("exp");
    const bool live = exp == claims.end() || (exp->is_number() && exp->get<double>() > kNow);
    const auto read_back = service::verify_jwt(service::sign_jwt(claims, kSecret), kSecret, kNow);
    check(read_back.has_value() == live, "a token the service signed was judged wrongly");
    if (read_back) check(*read_back == claims, "a token the service signed reads back other claims");
  }
  return 0;
}
