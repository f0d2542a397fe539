/*
 * Runs HTTP transfers on one background thread and reports their progress to sinks. start()
 * prepares a job on the caller's thread and queues it; run() adds it to the multi handle, drives
 * it, and hands its result to the sink. The libcurl callbacks get the job as their user pointer,
 * so it must stay alive and in place until its handle is freed. The queue and the timers are
 * shared under the mutex, while the running jobs belong to the thread until it is joined.
 */
#include "transform/upstream_transfers.hpp"

#include <algorithm>

namespace velto::service {

// One easy handle, with the state its callbacks read (kept at one address).
struct UpstreamJob {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<TransferSink> sink;
  long status = 0;
};

namespace {

// Called once per header line. "HTTP/1.1 200 OK" has its first space at index 8, so the three
// characters from index 9 give 200. The blank line ends a head, and only then is the status
// reported.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<UpstreamJob*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    if (job->status >= 200) job->sink->on_status(job->status);  // interim 1xx heads are skipped
  } else if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    job->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<UpstreamJob*>(user);
  // Returning a count other than the one received makes libcurl end the transfer with a write
  // error, which reaches the sink through on_end().
  return job->sink->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

// A nonzero result makes libcurl abort the transfer, so a cancelled sink still gets its on_end().
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<UpstreamJob*>(user)->sink->cancelled() ? 1 : 0;
}

}  // namespace

UpstreamTransfers::UpstreamTransfers() : multi_(curl_multi_init()) {
  if (multi_) thread_ = std::thread([this] { run(); });
}

UpstreamTransfers::~UpstreamTransfers() {
  // Set before the wakeup, so the loop sees it as soon as its poll returns; otherwise the join
  // could wait up to a second.
  stopping_ = true;
  if (thread_.joinable()) {
    curl_multi_wakeup(multi_);
    thread_.join();
  }
  // Nobody is waiting any more (the service is stopping, its executors may
  // be gone): the handles are freed without answering.
  for (auto& [easy, job] : running_) {
    curl_multi_remove_handle(multi_, easy);
    free_handles(*job);
  }
  for (auto& job : queued_) free_handles(*job);
  if (multi_) curl_multi_cleanup(multi_);
}

void UpstreamTransfers::start(std::shared_ptr<TransferSink> sink, const UpstreamRequest& request) {
  auto job = std::make_unique<UpstreamJob>();
  job->easy = curl_easy_init();
  job->sink = std::move(sink);
  // Here on_end() runs on the caller's thread, before start() returns.
  if (!job->easy || !multi_) {
    free_handles(*job);
    return job->sink->on_end(CURLE_FAILED_INIT);
  }
  if (request.body) job->headers = curl_slist_append(job->headers, "Content-Type: application/json");
  if (!request.authorization.empty()) job->headers = curl_slist_append(job->headers, request.authorization.c_str());
  job->headers =
      curl_slist_append(job->headers, request.body ? "Accept: text/event-stream" : "Accept: application/json");
  CURL* easy = job->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl keeps a pointer to this list and does not copy it, so the job owns it until the
  // transfer is over.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers);
  if (request.body) {
    // The size must come before the copy: libcurl then copies that many bytes instead of stopping
    // at the first zero byte.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body->size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request.body->c_str());
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, job.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, job.get());
  // The progress callback, and with it cancelling, works only with this switched off.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, job.get());
  {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(job));
  }
  // A multi handle may not be used from two threads at once, except for this call. If no poll is
  // under way, the next one returns at once, so the job is not left waiting.
  curl_multi_wakeup(multi_);
}

void UpstreamTransfers::after(Clock::duration delay, std::function<void()> task) {
  if (!multi_) return;
  {
    std::lock_guard lock(mutex_);
    timers_.emplace(Clock::now() + delay, std::move(task));
  }
  curl_multi_wakeup(multi_);
}

void UpstreamTransfers::free_handles(UpstreamJob& job) {
  curl_slist_free_all(job.headers);
  if (job.easy) curl_easy_cleanup(job.easy);
  // Cleared so that a second call on the same job does nothing.
  job.headers = nullptr;
  job.easy = nullptr;
}

void UpstreamTransfers::run() {
  while (!stopping_) {
    std::vector<std::unique_ptr<UpstreamJob>> starting;
    std::vector<std::function<void()>> due;
    auto wait = std::chrono::milliseconds(1000);
    {
      std::lock_guard lock(mutex_);
      starting.swap(queued_);
      const auto now = Clock::now();
      while (!timers_.empty() && timers_.begin()->first <= now) {
        due.push_back(std::move(timers_.begin()->second));
        timers_.erase(timers_.begin());
      }
      if (!timers_.empty())
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(timers_.begin()->first - now));
    }
    // Sinks are called without the lock: they may start transfers.
    for (auto& job : starting) {
      if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
        free_handles(*job);
        job->sink->on_end(CURLE_FAILED_INIT);
        continue;
      }
      CURL* easy = job->easy;
      running_.emplace(easy, std::move(job));
    }
    // Tasks share the thread with the transfers: a slow one holds up every stream.
    for (auto& task : due) task();
    int still_running = 0;
    curl_multi_perform(multi_, &still_running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = running_.find(message->easy_handle);
      if (it == running_.end()) continue;
      // Copied now, because the message is no longer valid once its handle is removed from the
      // multi handle.
      const CURLcode result = message->data.result;
      auto job = std::move(it->second);
      running_.erase(it);
      curl_multi_remove_handle(multi_, job->easy);
      free_handles(*job);
      job->sink->on_end(result);
    }
    // Sleeps until a socket is ready, a transfer or task is queued (wakeup),
    // a task is due or a second passes (a cancelled transfer is noticed by
    // its progress call).
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long>(1, wait.count())), nullptr);
  }
}

}  // namespace velto::service
