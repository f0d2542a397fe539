/*
 * Performs one blocking GET per call with a fresh curl handle and collects the body in memory.
 * Curl hands each piece to on_data, which shares a Transfer on http_get's stack: the callback
 * fills the answer and leaves flags there, and http_get reads them after the transfer to tell an
 * oversized answer from a transport failure. The progress callback runs on the calling thread,
 * inside the transfer.
 */
#include "app/updater/http_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "velto/build_config.hpp"

namespace velto::updater {
namespace {

// curl_global_init has to run before the first handle is made, and call_once keeps concurrent
// first fetches from running it twice.
void ensure_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle = nullptr;
  const FetchOptions* options = nullptr;
  HttpAnswer answer;
  bool over_limit = false;
  bool body_started = false;
  bool announced_checked = false;
  std::optional<std::uint64_t> announced;
};

// Curl reports -1 when the server gave no length, which becomes nullopt rather than a huge
// unsigned number.
std::optional<std::uint64_t> announced_length(CURL* handle) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.body_started = true;
  // The announced length is looked up once, at the first piece, when the headers have arrived; a
  // too large announcement ends the transfer before anything is stored.
  if (!transfer.announced_checked) {
    transfer.announced_checked = true;
    transfer.announced = announced_length(transfer.handle);
    if (transfer.announced && *transfer.announced > transfer.options->max_bytes) {
      transfer.over_limit = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // This running count bounds answers with no announced length. With a limit of 100 and 90 bytes
  // held, a piece of 10 is kept and one of 11 ends the transfer.
  if (transfer.answer.body.size() + length > transfer.options->max_bytes) {
    transfer.over_limit = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.answer.body.insert(transfer.answer.body.end(), data, data + length);
  if (transfer.options->on_piece) transfer.options->on_piece(length, transfer.announced);
  return length;
}

}  // namespace

std::expected<HttpAnswer, HttpFailure> http_get(const std::string& url, const FetchOptions& options) {
  ensure_curl();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle) return std::unexpected(HttpFailure{"cannot start an HTTP transfer"});
  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string user_agent =
      std::string(build_config::kPackageName) + "-updater/" + std::string(build_config::kVersion);

  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for timeouts, which do not mix with a program of several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode result = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.answer.status);
  // Checked before the general error, since a stop from on_data would otherwise be reported as a
  // mere write error.
  if (transfer.over_limit || result == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        HttpFailure{"the answer is larger than " + std::to_string(options.max_bytes) + " bytes", true});
  // A body cut short before its first byte never reaches on_data, so curl's partial-file result
  // counts as a begun answer too.
  const bool answered = transfer.body_started || result == CURLE_PARTIAL_FILE;
  if (result != CURLE_OK)
    return std::unexpected(
        HttpFailure{std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(result)), answered});
  return std::move(transfer.answer);
}

}  // namespace velto::updater
