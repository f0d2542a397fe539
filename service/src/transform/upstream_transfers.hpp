// The upstream transfers of an engine: every one runs on one thread, in one
// libcurl multi handle, so a thousand open streams cost a thousand sockets,
// not a thousand threads. The thread also runs the engine's timed tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace velto::service {

// What one transfer reports to while libcurl runs it, on the transfer thread
// (or, when the transfer cannot even be created, in start()).
class TransferSink {
 public:
  virtual ~TransferSink() = default;
  virtual void on_status(long status) = 0;           // the final head arrived
  virtual bool on_body(std::string_view bytes) = 0;  // false stops the transfer
  virtual void on_end(CURLcode result) = 0;          // once: CURLE_OK, or why it failed
  virtual bool cancelled() const { return false; }
};

struct UpstreamRequest {
  std::string url;
  std::string authorization;        // the header line, or empty: none
  std::optional<std::string> body;  // a JSON POST when set, else a GET
  long timeout_ms = 60000;
  long connect_timeout_ms = 0;  // 0: libcurl's own
};

struct UpstreamJob;

// Every upstream transfer of an engine runs on one thread, in one libcurl multi
// handle: a thousand open streams cost a thousand sockets, not a thousand
// threads. The thread also runs the engine's timed tasks (the model list's
// retries).
class UpstreamTransfers {
 public:
  using Clock = std::chrono::steady_clock;

  UpstreamTransfers();
  ~UpstreamTransfers();

  // Starts the request; its progress lands in `sink`.
  void start(std::shared_ptr<TransferSink> sink, const UpstreamRequest& request);

  // Runs `task` on the transfer thread after `delay` (never, once stopping).
  void after(Clock::duration delay, std::function<void()> task);

 private:
  static void free_handles(UpstreamJob& job);
  void run();

  CURLM* multi_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<UpstreamJob>> queued_;                // guarded by mutex_
  std::multimap<Clock::time_point, std::function<void()>> timers_;  // guarded by mutex_
  std::map<CURL*, std::unique_ptr<UpstreamJob>> running_;           // the transfer thread's own
  std::thread thread_;
};

}  // namespace velto::service
