// The refresh grant of the service's sign-in, for the session the program
// keeps (session_store.hpp) while no page's sign-in client does it.
#include <curl/curl.h>

#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "auth/session_store.hpp"
#include "base/concat.hpp"

namespace velto::auth {
namespace {

// libcurl hands over the answer in pieces, so each one is appended; returning any other count than
// the bytes given would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

}  // namespace

// Sends the refresh token as a JSON POST and blocks until the answer or the timeout. The new
// session comes back as text only; storing it is left to the caller.
std::expected<std::string, std::string> refresh_session(std::string_view base_url, std::string_view api_key,
                                                        std::string_view refresh_token,
                                                        std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("Failed to create HTTP client: curl_easy_init failed"));
  const std::string url = concat(base_url, "/auth/v1/token?grant_type=refresh_token");
  const std::string body = nlohmann::json{{"refresh_token", refresh_token}}.dump();
  const std::string key_header = concat("apikey: ", api_key);
  const std::string bearer_header = concat("Authorization: Bearer ", api_key);
  curl_slist* headers = nullptr;
  for (const std::string* line : {&key_header, &bearer_header}) headers = curl_slist_append(headers, line->c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);
  std::string answer;
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying the text, so body has to live until the transfer is
  // over.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  // Limits the whole transfer, connecting included; libcurl takes 0 as no limit.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (const CURLcode result = curl_easy_perform(handle); result != CURLE_OK)
    return std::unexpected(concat("The session's refresh failed: ", curl_easy_strerror(result)));
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  nlohmann::json session = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  // Text that isn't JSON parses to a discarded value, which is no object, so dump() runs only on a
  // real object. A 200 without a non-empty access_token counts as a refusal too.
  if (status != 200 || !session.is_object() || !session_tokens(session.dump()))
    return std::unexpected(concat("The service refused the session's refresh (HTTP ", std::to_string(status), ")"));
  // An expires_at the service gave is kept. Otherwise it is counted from this machine's clock once
  // the answer is in: at 1700000000 with expires_in 3600 it becomes 1700003600.
  if (!session.contains("expires_at") && session.contains("expires_in") && session["expires_in"].is_number())
    session["expires_at"] = static_cast<std::int64_t>(std::time(nullptr)) + session["expires_in"].get<std::int64_t>();
  return session.dump();
}

}  // namespace velto::auth
