/*
 * Probes a service over HTTP and reports in sentences whether it answers and whether it accepts
 * the API key. Each step makes blocking GET requests through one helper, which yields a status and
 * body or libcurl's reason for failure. The steps then read JSON members leniently: a body that is
 * not an object, or a member of another type, counts as absent rather than as an error. The health
 * step also fills in the service's name and version in the report.
 */
#include "translator/service_check.hpp"

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "base/utf8.hpp"
#include "translator/http_status.hpp"

namespace velto::translator {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxShownBody = 200;

void init_curl_once() {
  // curl_global_init must run before other libcurl calls and is not thread-safe in every build, so
  // concurrent checks share a single call.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Answer {
  long status = 0;
  std::string body;
};

size_t keep_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  // A body of exactly kMaxBody bytes still fits; the chunk that would exceed it is not stored and
  // the transfer is aborted.
  if (body->size() + size * count > kMaxBody) return CURL_WRITEFUNC_ERROR;
  body->append(data, size * count);
  return size * count;
}

// One GET; the error is libcurl's description of why nothing usable came.
std::expected<Answer, std::string> get(const std::string& url, const std::string& api_key,
                                       std::chrono::milliseconds timeout) {
  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("cannot start an HTTP transfer"));
  curl_slist* headers = nullptr;
  // An empty key sends neither header, which is how the health requests stay anonymous.
  if (!api_key.empty()) {
    headers = curl_slist_append(headers, concat("apikey: ", api_key).c_str());
    headers = curl_slist_append(headers, concat("Authorization: Bearer ", api_key).c_str());
  }
  headers = curl_slist_append(headers, "Accept: application/json");
  // libcurl keeps only a pointer to this list, so it has to live until the transfer is done.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  Answer answer;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  // Limits the whole transfer, connecting included; libcurl takes 0 as no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A redirect comes back as its 3xx status, which success() rejects, and the key headers are not
  // sent on to another address.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &keep_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  const CURLcode result = curl_easy_perform(handle);
  // Read before the result is judged, because the branch for an oversized body needs the status.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
  if (result == CURLE_WRITE_ERROR && answer.status != 0) {
    answer.body.clear();  // an answer too long to show: its status still tells
    return answer;
  }
  if (result != CURLE_OK) {
    // The buffer stays empty when libcurl has no detail to give; the general text for the code
    // stands in.
    std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(result);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return std::unexpected(text);
  }
  return answer;
}

std::optional<Json> json_object(const std::string& body) {
  Json document = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return std::nullopt;
  return document;
}

std::string text_member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What a refusal said: the message of a JSON error body, else the start of the body.
std::string said(const Answer& answer) {
  if (const auto object = json_object(answer.body)) {
    // The first non-empty string in this order wins. A member that is an object, as in {"error":
    // {...}}, is passed over, and with no match the raw body is quoted.
    for (const char* key : {"msg", "message", "error_description", "error"}) {
      if (auto text = text_member(*object, key); !text.empty()) return text;
    }
  }
  // Decoding replaces invalid UTF-8, so even a binary body gives text that can be shown.
  std::string text(trim_whitespace(decode_utf8_lossy(answer.body)));
  if (text.size() > kMaxShownBody) text = text.substr(0, kMaxShownBody) + "...";
  return text;
}

std::string answered(const std::string& what, const Answer& answer) {
  const std::string message = said(answer);
  return concat(what, " answered ", status_with_reason(answer.status), message.empty() ? "" : ": ", message);
}

bool success(long status) { return status >= 200 && status <= 299; }

CheckStep health_step(ServiceCheckReport& report, const std::string& base_url, std::chrono::milliseconds timeout) {
  const std::string url = base_url + "/health";
  // No key is sent: this step asks only whether something answers, so a wrong key cannot make it
  // fail.
  auto answer = get(url, "", timeout);
  if (!answer) return {false, concat("Nothing answered at ", base_url, ": ", answer.error())};
  if (!success(answer->status)) {
    // A hosted-auth service behind a gateway answers its health under its
    // own path (GoTrue: /auth/v1/health, with its name and version).
    auto auth_health = get(base_url + "/auth/v1/health", "", timeout);
    // When both paths fail, the message describes the first answer, since that is the address the
    // user's setting leads to.
    if (!auth_health || !success(auth_health->status)) return {false, answered(url, *answer)};
    answer = std::move(auth_health);
  }
  const auto object = json_object(answer->body);
  // A success without a JSON object still passes the step; name and version then stay as they were
  // in the report.
  if (object) {
    report.name = text_member(*object, "name");
    report.version = text_member(*object, "version");
  }
  if (report.name.empty()) return {true, concat("A service answered at ", base_url, " (it gives no name)")};
  std::string text = concat(report.name, report.version.empty() ? "" : " ", report.version, " answered");
  if (object) {
    const std::string translation = text_member(*object, "engine");
    const std::string rewriting = text_member(*object, "rewrite_engine");
    // Both engines must be named, otherwise neither is shown.
    if (!translation.empty() && !rewriting.empty())
      text += concat(" (translation: ", translation, ", rewriting: ", rewriting, ")");
  }
  return {true, text};
}

CheckStep sign_in_step(const ServiceEndpoint& endpoint, std::chrono::milliseconds timeout) {
  if (endpoint.api_key.empty()) return {false, "Give the service's API key to check its sign-in"};
  const std::string url = endpoint.base_url + "/auth/v1/settings";
  const auto answer = get(url, endpoint.api_key, timeout);
  if (!answer) return {false, concat("Nothing answered at ", url, ": ", answer.error())};
  // Tested ahead of the general failure so that a rejected key is told apart from a service that
  // is down or has no sign-in.
  if (answer->status == 401 || answer->status == 403) {
    const std::string message = said(*answer);
    return {false, concat("The service refused the API key", message.empty() ? "" : ": ", message)};
  }
  if (answer->status == 404)
    return {false, concat(url, " answered 404 Not Found: this service has no sign-in the program knows")};
  if (!success(answer->status)) return {false, answered(url, *answer)};
  // Stands when the answer has no "external" object. With one, the flags decide: email and google
  // both true give "e-mail and password or Google", google alone gives "Google", neither leaves it
  // empty.
  std::string ways = "e-mail and password";
  if (const auto object = json_object(answer->body)) {
    const auto external = object->find("external");
    if (external != object->end() && external->is_object()) {
      const auto flag = [&](const char* key) {
        const auto it = external->find(key);
        return it != external->end() && it->is_boolean() && it->get<bool>();
      };
      if (!flag("email")) ways.clear();
      if (flag("google")) ways += ways.empty() ? "Google" : " or Google";
    }
  }
  if (ways.empty()) return {true, "The API key is accepted; sign-in offers no way the program knows"};
  return {true, concat("The API key is accepted; sign in with ", ways)};
}

}  // namespace

// The steps run one after the other, and the second runs even if the first failed. Up to three
// requests are made, each with the full timeout, so 5 seconds can become about 15; the caller is
// blocked meanwhile.
ServiceCheckReport check_service(const ServiceEndpoint& endpoint, std::chrono::milliseconds timeout) {
  ServiceCheckReport report;
  report.base_url = endpoint.base_url;
  report.health = health_step(report, endpoint.base_url, timeout);
  report.sign_in = sign_in_step(endpoint, timeout);
  return report;
}

}  // namespace velto::translator
