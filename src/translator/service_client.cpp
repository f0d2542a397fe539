/*
 * Turns a translate or rewrite request into one HTTP POST and feeds the streamed reply to an
 * AnswerReader. The request becomes JSON members, gets a credential that depends on the onboarding
 * state, and goes out through libcurl. The header callback tracks the status so that the body
 * callback can tell successful bytes from an error report. Pieces reach the caller's sink on the
 * calling thread, before the outcome is known. Address, key and deadline sit behind a shared lock,
 * because they may be replaced while requests run.
 */
#include "translator/service_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

#include <nlohmann/json.hpp>

#include "base/concat.hpp"
#include "auth/token_store.hpp"
#include "settings/settings.hpp"
#include "translator/answer_reader.hpp"
#include "translator/http_status.hpp"
#include "base/utf8.hpp"
#include "velto/build_config.hpp"

namespace velto::translator {
namespace {

// curl_easy_init would otherwise do the global setup on first use, which is not thread-safe with
// every libcurl. call_once also makes a second worker wait until the setup is done.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Header values may not carry control characters: a credential holding a line
// break must not be able to add headers of its own.
bool valid_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the < 0x20 test;
    // as unsigned it is 195 and passes.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// State the two callbacks share during one transfer, so it must outlive curl_easy_perform. status
// stays 0 until a status line arrives.
struct Transfer {
  const std::function<void(std::string_view)>* on_body = nullptr;
  bool head_complete = false;
  long status = 0;
  std::string error_body;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer, or the final one.
    transfer->head_complete = false;
    const auto space = line.find(' ');
    // For "HTTP/1.1 200 OK" the space is at index 8 and strtol reads 200, stopping at the next
    // blank. A line without a space gives 0, which cannot complete a head.
    transfer->status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after "HTTP/1.1 100 Continue" leaves this false, since 100 < 200, and the
    // wait goes on for the final status line.
    transfer->head_complete = transfer->status >= 200;
  }
  return size * count;
}

// Relies on libcurl delivering the head before the body. Chunks may be cut anywhere, even inside a
// UTF-8 character, so error text is gathered as raw bytes and decoded once at the end.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view bytes(data, size * count);
  if (transfer->status >= 200 && transfer->status <= 299) {
    (*transfer->on_body)(bytes);
  } else {
    transfer->error_body.append(bytes);
  }
  return size * count;
}

std::string curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') text = concat(text, ": ", detail);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

ServiceConfig build_service_config() {
  return ServiceConfig{std::string(build_config::kServiceBaseUrl), std::string(build_config::kServiceApiKey)};
}

ServiceConfig ServiceClient::service_config() const {
  std::shared_lock lock(CONFIG_LOCK);
  return CONFIG;
}

// Trailing slashes go because endpoint_url appends paths that start with one. The exclusive lock
// is taken only for the replacement itself.
void ServiceClient::set_service_config(ServiceConfig config) {
  while (!config.base_url.empty() && config.base_url.back() == '/') config.base_url.pop_back();
  std::unique_lock lock(CONFIG_LOCK);
  CONFIG = std::move(config);
}

Credentials current_credentials(settings::SettingsStore& settings, const auth::TokenStore& tokens) {
  return Credentials{tokens.get_token(), settings.is_onboarding_complete()};
}

ServiceRequest translation_request(std::string text, std::string target_language, std::string instruction) {
  return ServiceRequest{RequestKind::Translate, std::move(text), std::move(target_language), {}, {},
                        std::move(instruction)};
}

ServiceRequest rewrite_request(std::string text, std::string target_language, std::string mode, std::string style,
                               std::string instruction) {
  return ServiceRequest{RequestKind::Rewrite, std::move(text),  std::move(target_language),
                        std::move(mode),      std::move(style), std::move(instruction)};
}

// The onboarding flag alone decides: a token held before onboarding is ignored, and a missing one
// afterwards is an error, with no fall back to the API key.
std::expected<std::string, std::string> ServiceClient::get_jwt(const Credentials& who) const {
  if (who.onboarding_complete) {
    if (who.token) return *who.token;
    return std::unexpected(std::string(kNotAuthenticated));
  }
  return service_config().api_key;
}

std::string ServiceClient::endpoint_url(RequestKind kind, bool onboarded) const {
  const char* path = kind == RequestKind::Translate
                         ? (onboarded ? "/functions/v1/translate" : "/functions/v1/onboarding-translate")
                         : (onboarded ? "/functions/v1/rewrite" : "/functions/v1/onboarding-rewrite");
  return service_config().base_url + path;
}

std::string serialize_body(const BodyMembers& members) {
  nlohmann::json body = nlohmann::json::object();
  for (const auto& [key, value] : members) body[key] = value;
  // Text that is not valid UTF-8 (from a clipboard) goes out with U+FFFD.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Failures are told apart by how far the reply got: no complete head, a head outside 200-299, or a
// break after a good head. In the last case on_body may already have received bytes, so a caller
// must not take them for a whole answer.
std::expected<void, std::string> ServiceClient::post_streaming(
    RequestKind kind, const Credentials& who, const BodyMembers& members,
    const std::function<void(std::string_view)>& on_body) const {
  auto credential = get_jwt(who);
  if (!credential) return std::unexpected(credential.error());

  init_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("Failed to create HTTP client: curl_easy_init failed"));

  const ServiceConfig config = service_config();
  const std::string body = serialize_body(members);
  const std::string url = endpoint_url(kind, who.onboarding_complete);
  // Both values are pasted unescaped into the header lines below, so they are checked before the
  // list is built.
  if (!valid_header_value(*credential) || !valid_header_value(config.api_key)) {
    return std::unexpected(std::string("Request failed: invalid HTTP header value"));
  }

  // curl_slist_append copies each string, so the concat temporaries may end at once; the list
  // itself must live until the transfer is over.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, concat("Authorization: Bearer ", *credential).c_str());
  headers = curl_slist_append(headers, concat("apikey: ", config.api_key).c_str());
  // libcurl's own defaults that the program does not want on the wire.
  headers = curl_slist_append(headers, "Accept:");
  // Without this, libcurl may announce a larger POST with "Expect: 100-continue" and hold the body
  // back while it waits for a go-ahead.
  headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  Transfer transfer;
  transfer.on_body = &on_body;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  // libcurl keeps this pointer and makes no copy, so body must stay alive and unchanged until
  // curl_easy_perform returns.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
  // libcurl reads 0 as no time limit, so a zero timeout in the config removes the deadline.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(config.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");

  const CURLcode result = curl_easy_perform(handle);
  if (!transfer.head_complete) {
    if (result != CURLE_OK) return std::unexpected(concat("Request failed: ", curl_error(result, detail)));
    return std::unexpected(std::string("Request failed: the service closed the connection without an answer"));
  }
  // Redirects are not followed, as libcurl does so only when asked; a 302 is therefore reported
  // here as an API error.
  if (transfer.status < 200 || transfer.status > 299) {
    // A body that broke off counts as empty.
    const std::string text = result == CURLE_OK ? decode_utf8_lossy(transfer.error_body) : std::string();
    return std::unexpected(concat("API error ", status_with_reason(transfer.status), ": ", text));
  }
  if (result != CURLE_OK) return std::unexpected(concat("Stream error: ", curl_error(result, detail)));
  return {};
}

namespace {

BodyMembers body_of(const ServiceRequest& request) {
  BodyMembers members = request.kind == RequestKind::Translate
                            ? BodyMembers{{"target_language", request.target_language}, {"text", request.text}}
                            : BodyMembers{{"mode", request.mode},
                                          {"style", request.style},
                                          {"target_language", request.target_language},
                                          {"text", request.text}};
  if (!request.instruction.empty()) members["instruction"] = request.instruction;
  return members;
}

}  // namespace

// Sends the request and reads the whole answer, each piece to `on_piece` as
// it arrives. A quiet call (no sink) fails when no piece came.
Result ServiceClient::read_answer(const ServiceRequest& request, const Credentials& who,
                                  const PieceSink* on_piece) const {
  const AnswerForm form = request.kind == RequestKind::Translate ? AnswerForm::Translation : AnswerForm::Rewrite;
  // The sink can be missing in two ways: a null pointer from fetch, or an empty std::function
  // given to stream, which would throw if called.
  AnswerReader reader(form, [on_piece](const std::string& piece) {
    if (on_piece != nullptr && *on_piece) (*on_piece)(piece);
  });
  const auto sent =
      post_streaming(request.kind, who, body_of(request), [&reader](std::string_view bytes) { reader.feed(bytes); });
  if (!sent) return std::unexpected(sent.error());
  // Only the null pointer marks a quiet call; stream without any piece succeeds with an empty
  // string.
  if (on_piece == nullptr && !reader.has_pieces()) {
    return std::unexpected(
        std::string(request.kind == RequestKind::Translate ? "No translation in response" : "No rewrite in response"));
  }
  // Only the whole is trimmed, so the pieces a sink received may carry outer blanks that this
  // result lacks.
  return std::string(trim_whitespace(reader.accumulated()));
}

Result ServiceClient::stream(const ServiceRequest& request, const Credentials& who, const PieceSink& on_piece) const {
  return read_answer(request, who, &on_piece);
}

Result ServiceClient::fetch(const ServiceRequest& request, const Credentials& who) const {
  return read_answer(request, who, nullptr);
}

}  // namespace velto::translator
