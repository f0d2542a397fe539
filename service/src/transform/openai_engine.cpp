#include "transform/openai_engine.hpp"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

std::string language_name(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"ar", "Arabic"}, {"bg", "Bulgarian"}, {"ca", "Catalan"}, {"cs", "Czech"}, {"da", "Danish"},
      {"de", "German"}, {"el", "Greek"}, {"en", "English"}, {"es", "Spanish"}, {"et", "Estonian"},
      {"fi", "Finnish"}, {"fr", "French"}, {"he", "Hebrew"}, {"hi", "Hindi"}, {"hu", "Hungarian"},
      {"id", "Indonesian"}, {"it", "Italian"}, {"ja", "Japanese"}, {"ko", "Korean"}, {"lt", "Lithuanian"},
      {"lv", "Latvian"}, {"nl", "Dutch"}, {"no", "Norwegian"}, {"pl", "Polish"}, {"pt", "Portuguese"},
      {"ro", "Romanian"}, {"ru", "Russian"}, {"sk", "Slovak"}, {"sl", "Slovenian"}, {"sv", "Swedish"},
      {"th", "Thai"}, {"tr", "Turkish"}, {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"}};
  auto it = names.find(code);
  return it == names.end() ? "the language with the code \"" + code + "\"" : it->second;
}

std::string style_instruction(const std::string& style) {
  static const std::map<std::string, std::string> styles = {
      {"professional", "in a clear, professional tone suitable for work"},
      {"casual", "in a relaxed, casual tone, as between friends or colleagues"},
      {"formal", "in a formal, polite register"},
      {"friendly", "in a warm, friendly tone"},
      {"concise", "as concisely as possible, removing filler while keeping every point"}};
  auto it = styles.find(style);
  return it == styles.end() ? "clearly" : it->second;
}

// State shared between the transfer thread and the stream the HTTP layer
// reads. The HTTP side never waits on it: it leaves a callback, which the
// transfer thread posts to the stream's executor once there is an answer.
struct Transfer {
  explicit Transfer(Executor e) : executor(e) {}
  Executor executor;
  std::function<void(std::optional<EngineError>)> head_waiter;
  std::function<void(PieceResult)> piece_waiter;
  std::mutex mutex;
  std::deque<std::string> pieces;
  bool head_seen = false;
  bool finished = false;
  long status = 0;
  std::string failure;     // transport error
  std::string error_body;  // body of a non-200 answer (cut short)
  std::string line_buffer;
  std::atomic<bool> cancelled{false};

  // Hands what a waiting callback asked for to it, if it is there. Call with
  // `mutex` held.
  void notify() {
    if (head_waiter && (head_seen || finished)) {
      std::optional<EngineError> refusal;
      if (!head_seen) {
        refusal = EngineError{502, "Upstream request failed: " + failure};
      } else if (status != 200) {
        if (!finished) return;  // wait for the error body
        refusal = EngineError{502, "Upstream answered " + std::to_string(status) + ": " + error_body.substr(0, 300)};
      }
      boost::asio::post(executor, [w = std::move(head_waiter), refusal] { w(refusal); });
      head_waiter = nullptr;
    }
    if (piece_waiter && (!pieces.empty() || finished)) {
      PieceResult result = std::optional<std::string>{};
      if (!pieces.empty()) {
        result = std::optional<std::string>(std::move(pieces.front()));
        pieces.pop_front();
      } else if (!failure.empty()) {
        result = std::unexpected("Upstream stream failed: " + failure);
      }
      boost::asio::post(executor, [w = std::move(piece_waiter), result = std::move(result)] { w(result); });
      piece_waiter = nullptr;
    }
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    std::lock_guard lock(t->mutex);
    if (t->status >= 200) {  // skip interim 1xx heads
      t->head_seen = true;
      t->notify();
    }
  } else if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    std::lock_guard lock(t->mutex);
    t->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::lock_guard lock(t->mutex);
  if (t->status != 200) {
    if (t->error_body.size() < 1000) t->error_body.append(data, std::min<size_t>(size * count, 1000));
    return size * count;
  }
  t->line_buffer.append(data, size * count);
  std::size_t newline;
  bool added = false;
  while ((newline = t->line_buffer.find('\n')) != std::string::npos) {
    std::string line = t->line_buffer.substr(0, newline);
    t->line_buffer.erase(0, newline + 1);
    if (auto piece = upstream_piece(line)) {
      t->pieces.push_back(std::move(*piece));
      added = true;
    }
  }
  if (added) t->notify();
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancelled ? 1 : 0;
}

// One easy handle per transfer, with what libcurl reads from while it runs.
struct Job {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<Transfer> transfer;
};

void finish(Transfer& t, std::string failure) {
  std::lock_guard lock(t.mutex);
  t.failure = std::move(failure);
  t.finished = true;
  t.notify();
}

}  // namespace

// Every upstream transfer of an engine runs on one thread, in one libcurl multi
// handle: a thousand open streams cost a thousand sockets, not a thousand
// threads.
class UpstreamTransfers {
 public:
  UpstreamTransfers() : multi_(curl_multi_init()) {
    if (multi_) thread_ = std::thread([this] { run(); });
  }

  ~UpstreamTransfers() {
    stopping_ = true;
    if (thread_.joinable()) {
      curl_multi_wakeup(multi_);
      thread_.join();
    }
    // Nobody is waiting any more (the service is stopping, its executors may
    // be gone): the handles are freed without answering.
    for (auto& [easy, job] : running_) {
      curl_multi_remove_handle(multi_, easy);
      job.transfer.reset();
      close(job, {});
    }
    for (auto& job : queued_) {
      job.transfer.reset();
      close(job, {});
    }
    if (multi_) curl_multi_cleanup(multi_);
  }

  // Starts a POST of `body` to `url`; its progress lands in `transfer`.
  void start(std::shared_ptr<Transfer> transfer, const std::string& url, const std::string& authorization,
             const std::string& body, long timeout_ms) {
    Job job{curl_easy_init(), nullptr, std::move(transfer)};
    if (!job.easy || !multi_) return close(job, "cannot create HTTP client");
    job.headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!authorization.empty()) job.headers = curl_slist_append(job.headers, authorization.c_str());  // local servers take none
    job.headers = curl_slist_append(job.headers, "Accept: text/event-stream");
    Transfer* t = job.transfer.get();
    curl_easy_setopt(job.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(job.easy, CURLOPT_HTTPHEADER, job.headers);
    curl_easy_setopt(job.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(job.easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(job.easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(job.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(job.easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(job.easy, CURLOPT_HEADERDATA, t);
    curl_easy_setopt(job.easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(job.easy, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(job.easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(job.easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(job.easy, CURLOPT_XFERINFODATA, t);
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  static void close(Job& job, std::string failure) {
    if (job.transfer) finish(*job.transfer, std::move(failure));
    curl_slist_free_all(job.headers);
    if (job.easy) curl_easy_cleanup(job.easy);
    job = {};
  }

  void run() {
    while (!stopping_) {
      {
        std::lock_guard lock(mutex_);
        for (auto& job : queued_) {
          if (curl_multi_add_handle(multi_, job.easy) != CURLM_OK) {
            close(job, "cannot start the request");
            continue;
          }
          running_.emplace(job.easy, std::move(job));
        }
        queued_.clear();
      }
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running_.find(message->easy_handle);
        if (it == running_.end()) continue;
        const CURLcode rc = message->data.result;
        curl_multi_remove_handle(multi_, it->first);
        close(it->second, rc == CURLE_OK ? std::string() : curl_easy_strerror(rc));
        running_.erase(it);
      }
      // Sleeps until a socket is ready, a transfer is queued (wakeup) or a
      // second passes (a cancelled transfer is noticed by its progress call).
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  CURLM* multi_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<Job> queued_;           // guarded by mutex_
  std::map<CURL*, Job> running_;      // the transfer thread's own
  std::thread thread_;
};

namespace {

class UpstreamStream final : public PieceStream {
 public:
  UpstreamStream(UpstreamTransfers& transfers, const OpenAiEngineConfig& config, const std::string& body,
                 Executor executor)
      : transfer_(std::make_shared<Transfer>(executor)) {
    // The transfer owns its state: a stream that goes away only cancels it.
    transfers.start(transfer_, config.base_url + "/chat/completions",
                    config.api_key.empty() ? std::string() : "Authorization: Bearer " + config.api_key, body,
                    static_cast<long>(config.timeout_ms));
  }

  ~UpstreamStream() override {
    std::lock_guard lock(transfer_->mutex);
    transfer_->cancelled = true;
    transfer_->head_waiter = nullptr;
    transfer_->piece_waiter = nullptr;
  }

  // Calls `done` with nothing once the upstream accepted, or with its refusal.
  void wait_for_head(std::function<void(std::optional<EngineError>)> done) {
    std::lock_guard lock(transfer_->mutex);
    transfer_->head_waiter = std::move(done);
    transfer_->notify();
  }

  void next(std::function<void(PieceResult)> done) override {
    std::lock_guard lock(transfer_->mutex);
    transfer_->piece_waiter = std::move(done);
    transfer_->notify();
  }

 private:
  std::shared_ptr<Transfer> transfer_;
};

}  // namespace

std::string system_prompt(const TransformRequest& request) {
  const std::string language = language_name(request.target_language);
  if (request.kind == TransformKind::translate)
    return "You are a translation engine. Translate the user's message into " + language +
           ". Keep its meaning, tone and formatting. Reply with the translation only, without quotes or "
           "explanations.";
  if (request.mode == "both")
    return "You are a writing assistant. Rewrite the user's message " + style_instruction(request.style) +
           ", and write the result in " + language +
           ". Keep its meaning. Reply with the result only, without quotes or explanations.";
  return "You are a writing assistant. Rewrite the user's message " + style_instruction(request.style) +
         ". Keep its language and meaning. Reply with the rewritten text only, without quotes or explanations.";
}

std::optional<std::string> upstream_piece(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (!line.starts_with("data:")) return std::nullopt;
  line.remove_prefix(5);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line == "[DONE]") return std::nullopt;
  auto chunk = nlohmann::json::parse(line, nullptr, false);
  if (chunk.is_discarded() || !chunk.is_object()) return std::nullopt;
  auto choices = chunk.find("choices");
  if (choices == chunk.end() || !choices->is_array() || choices->empty()) return std::nullopt;
  const auto& first = (*choices)[0];
  if (!first.is_object()) return std::nullopt;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return std::nullopt;
  auto content = delta->find("content");
  if (content == delta->end() || !content->is_string() || content->get_ref<const std::string&>().empty())
    return std::nullopt;
  return content->get<std::string>();
}

OpenAiEngine::OpenAiEngine(OpenAiEngineConfig config)
    : config_(std::move(config)), transfers_(std::make_unique<UpstreamTransfers>()) {}

OpenAiEngine::~OpenAiEngine() = default;

void OpenAiEngine::start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) {
  nlohmann::json body = {
      {"model", config_.model},
      {"stream", true},
      {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system_prompt(request)}},
                                          {{"role", "user"}, {"content", request.text}}})}};
  auto stream = std::make_shared<std::unique_ptr<UpstreamStream>>(std::make_unique<UpstreamStream>(
      *transfers_, config_, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), executor));
  UpstreamStream& upstream = **stream;
  upstream.wait_for_head([stream, done = std::move(done)](std::optional<EngineError> refusal) {
    if (refusal) return done(std::unexpected(*refusal));
    done(std::move(*stream));
  });
}

}  // namespace velto::service
