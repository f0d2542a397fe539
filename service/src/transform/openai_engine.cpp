#include "transform/openai_engine.hpp"

#include <atomic>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/post.hpp>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "transform/chat_stream_reader.hpp"
#include "transform/model_server.hpp"

namespace velto::service {
namespace {

std::string language_name(const std::string& code) {
  static const std::map<std::string, std::string> names = {
      {"ar", "Arabic"},     {"bg", "Bulgarian"}, {"ca", "Catalan"},   {"cs", "Czech"},      {"da", "Danish"},
      {"de", "German"},     {"el", "Greek"},     {"en", "English"},   {"es", "Spanish"},    {"et", "Estonian"},
      {"fi", "Finnish"},    {"fr", "French"},    {"he", "Hebrew"},    {"hi", "Hindi"},      {"hu", "Hungarian"},
      {"id", "Indonesian"}, {"it", "Italian"},   {"ja", "Japanese"},  {"ko", "Korean"},     {"lt", "Lithuanian"},
      {"lv", "Latvian"},    {"nl", "Dutch"},     {"no", "Norwegian"}, {"pl", "Polish"},     {"pt", "Portuguese"},
      {"ro", "Romanian"},   {"ru", "Russian"},   {"sk", "Slovak"},    {"sl", "Slovenian"},  {"sv", "Swedish"},
      {"th", "Thai"},       {"tr", "Turkish"},   {"uk", "Ukrainian"}, {"vi", "Vietnamese"}, {"zh", "Chinese"}};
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

using Clock = std::chrono::steady_clock;

// A server not answering its model list is asked again this often in the
// background; a model found missing is looked up again by a request at most
// this often (it may have been downloaded since).
constexpr auto kRetryInterval = std::chrono::seconds(5);
constexpr auto kMissingRecheck = std::chrono::seconds(5);
constexpr long kListTimeoutMs = 10000, kListConnectTimeoutMs = 3000;
constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024, kMaxErrorBodyBytes = 4000;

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

// One easy handle, with the state its callbacks read (kept at one address).
struct Job {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::shared_ptr<TransferSink> sink;
  long status = 0;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<Job*>(user);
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
  auto* job = static_cast<Job*>(user);
  return job->sink->on_body(std::string_view(data, size * count)) ? size * count : 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Job*>(user)->sink->cancelled() ? 1 : 0;
}

}  // namespace

// Every upstream transfer of an engine runs on one thread, in one libcurl multi
// handle: a thousand open streams cost a thousand sockets, not a thousand
// threads. The thread also runs the engine's timed tasks (the model list's
// retries).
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
      free_handles(*job);
    }
    for (auto& job : queued_) free_handles(*job);
    if (multi_) curl_multi_cleanup(multi_);
  }

  // Starts the request; its progress lands in `sink`.
  void start(std::shared_ptr<TransferSink> sink, const UpstreamRequest& request) {
    auto job = std::make_unique<Job>();
    job->easy = curl_easy_init();
    job->sink = std::move(sink);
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
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job->headers);
    if (request.body) {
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
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, job.get());
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(job));
    }
    curl_multi_wakeup(multi_);
  }

  // Runs `task` on the transfer thread after `delay` (never, once stopping).
  void after(Clock::duration delay, std::function<void()> task) {
    if (!multi_) return;
    {
      std::lock_guard lock(mutex_);
      timers_.emplace(Clock::now() + delay, std::move(task));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  static void free_handles(Job& job) {
    curl_slist_free_all(job.headers);
    if (job.easy) curl_easy_cleanup(job.easy);
    job.headers = nullptr;
    job.easy = nullptr;
  }

  void run() {
    while (!stopping_) {
      std::vector<std::unique_ptr<Job>> starting;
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
      for (auto& task : due) task();
      int still_running = 0;
      curl_multi_perform(multi_, &still_running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        auto it = running_.find(message->easy_handle);
        if (it == running_.end()) continue;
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

  CURLM* multi_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::unique_ptr<Job>> queued_;                        // guarded by mutex_
  std::multimap<Clock::time_point, std::function<void()>> timers_;  // guarded by mutex_
  std::map<CURL*, std::unique_ptr<Job>> running_;                   // the transfer thread's own
  std::thread thread_;
};

namespace {

// GET <base>/models: the status and the body, for the model check.
class ListingTransfer final : public TransferSink {
 public:
  using Done = std::function<void(CURLcode result, long status, const std::string& body)>;
  explicit ListingTransfer(Done done) : done_(std::move(done)) {}
  void on_status(long status) override { status_ = status; }
  bool on_body(std::string_view bytes) override {
    if (body_.size() + bytes.size() > kMaxListBytes) return false;
    body_.append(bytes);
    return true;
  }
  void on_end(CURLcode result) override { done_(result, status_, body_); }

 private:
  Done done_;
  long status_ = 0;
  std::string body_;
};

}  // namespace

// Whether the configured model is on the server, from its model list, and the
// requests waiting for that answer.
class ModelCheck {
 public:
  using Ready = std::function<void(std::optional<EngineError>)>;

  ModelCheck(UpstreamTransfers& transfers, std::string base_url, std::string model, std::string authorization)
      : transfers_(transfers),
        base_url_(std::move(base_url)),
        model_(std::move(model)),
        authorization_(std::move(authorization)) {}

  // Asks for the model list, unless that is under way.
  void list() {
    {
      std::lock_guard lock(mutex_);
      if (listing_) return;
      listing_ = true;
    }
    transfers_.start(std::make_shared<ListingTransfer>([this](CURLcode result, long status, const std::string& body) {
                       listed(result, status, body);
                     }),
                     {base_url_ + "/models", authorization_, std::nullopt, kListTimeoutMs, kListConnectTimeoutMs});
  }

  // Calls `done` on `executor` with nothing once requests may go to the
  // server, or with why they may not. A server not known to have the model
  // is asked first.
  void when_usable(Executor executor, Ready done) {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State::found || state_ == State::unlisted)
        return boost::asio::post(executor, [done = std::move(done)] { done(std::nullopt); });
      if (state_ == State::missing && Clock::now() - checked_at_ < kMissingRecheck)
        return boost::asio::post(executor, [done = std::move(done), refusal = refusal()] { done(refusal); });
      waiters_.emplace_back(executor, std::move(done));
    }
    list();
  }

  // A request found the server gone: the next one lists the models again.
  void lost_server() {
    std::lock_guard lock(mutex_);
    if (state_ == State::found || state_ == State::unlisted) state_ = State::unknown;
  }

 private:
  enum class State { unknown, found, missing, unlisted, not_ready };

  void listed(CURLcode result, long status, const std::string& body) {
    std::vector<std::pair<Executor, Ready>> answered;
    std::optional<EngineError> problem;
    std::string line;
    {
      std::lock_guard lock(mutex_);
      listing_ = false;
      checked_at_ = Clock::now();
      std::optional<std::vector<std::string>> names;
      if (status == 0) {
        state_ = State::not_ready;
        reason_ = std::string("not answering (") + curl_easy_strerror(result) + ")";
      } else if (status >= 500) {  // llama.cpp's server answers 503 while it loads its model
        state_ = State::not_ready;
        reason_ = "not ready (it answered " + std::to_string(status) + ": " + upstream_error_message(body) + ")";
      } else if (result == CURLE_OK && status == 200 && (names = listed_models(body))) {
        offered_ = std::move(*names);
        state_ = offers_model(offered_, model_) ? State::found : State::missing;
      } else {
        state_ = State::unlisted;
        reason_ = "GET /models answered " + std::to_string(status) + (status == 200 ? " with no model list" : "");
      }
      line = log_line();
      if (line == last_logged_)
        line.clear();
      else
        last_logged_ = line;
      problem = refusal();
      answered.swap(waiters_);
      if (state_ == State::not_ready && !retry_scheduled_) {
        retry_scheduled_ = true;
        transfers_.after(kRetryInterval, [this] {
          {
            std::lock_guard lock(mutex_);
            retry_scheduled_ = false;
            if (state_ != State::not_ready && state_ != State::unknown) return;
          }
          list();
        });
      }
    }
    if (!line.empty()) std::cout << line + "\n" << std::flush;
    for (auto& [executor, done] : answered)
      boost::asio::post(executor, [done = std::move(done), problem] { done(problem); });
  }

  // Call with mutex_ held.
  std::string log_line() const {
    const std::string server = redacted_url(base_url_);
    const std::string model = "the model \"" + model_ + "\"";
    std::string text = "[service] openai engine: ";
    switch (state_) {
      case State::found: return text + model + " is on " + server;
      case State::missing:
        return text + model + " is not on " + server + "; it offers " + offered_models_text(offered_) +
               (offered_.empty() ? "" : " (set openai.model to one of them)");
      case State::unlisted: return text + server + " lists no models (" + reason_ + "); " + model + " is not checked";
      case State::not_ready:
        return text + "the model server at " + server + " is " + reason_ +
               "; it is asked again at each request and every " + std::to_string(kRetryInterval.count()) + " s";
      case State::unknown: break;
    }
    return {};
  }

  // What a request is answered while the state is what it is; call with mutex_ held.
  std::optional<EngineError> refusal() const {
    if (state_ == State::missing) {
      const std::string hint = " Set openai.model in the service's configuration to one of them.";
      return EngineError{503, "The model \"" + model_ + "\" is not on the model server; it offers " +
                                  offered_models_text(offered_) + "." + (offered_.empty() ? "" : hint)};
    }
    if (state_ == State::not_ready) return EngineError{503, "The model server is " + reason_ + "."};
    return std::nullopt;
  }

  UpstreamTransfers& transfers_;
  const std::string base_url_, model_, authorization_;
  std::mutex mutex_;
  State state_ = State::unknown;
  std::vector<std::string> offered_;
  std::string reason_;
  Clock::time_point checked_at_;
  bool listing_ = false;
  bool retry_scheduled_ = false;
  std::vector<std::pair<Executor, Ready>> waiters_;
  std::string last_logged_;
};

namespace {

// A streamed chat completion, shared by the transfer thread and the stream the
// HTTP layer reads. The HTTP side never waits on it: it leaves a callback,
// which is posted to its executor once there is an answer. The answer starts
// (start_waiter) with its first piece, so an error the server streams before
// any text is a plain HTTP error with the server's message.
class ChatTransfer final : public TransferSink {
 public:
  ChatTransfer(Executor executor, long timeout_ms, std::function<void()> server_gone)
      : executor_(executor), timeout_ms_(timeout_ms), server_gone_(std::move(server_gone)) {}

  void on_status(long status) override {
    std::lock_guard lock(mutex_);
    status_ = status;
    head_seen_ = true;
    notify();
  }

  bool on_body(std::string_view bytes) override {
    std::lock_guard lock(mutex_);
    if (status_ != 200) {
      error_body_.append(bytes.substr(0, kMaxErrorBodyBytes - std::min(kMaxErrorBodyBytes, error_body_.size())));
      return true;
    }
    std::vector<std::string> pieces;
    reader_.feed(bytes, pieces);
    for (auto& piece : pieces) pieces_.push_back(std::move(piece));
    if (reader_.error()) failure_ = "The model server reported an error: " + *reader_.error();
    if (!pieces.empty() || failure_) notify();
    return !failure_;  // nothing is read after an error
  }

  void on_end(CURLcode result) override {
    std::lock_guard lock(mutex_);
    if (!head_seen_) {
      transport_ = result;
      // Before the refusal is answered, so the next request already lists
      // the models again.
      if ((result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST) && server_gone_) server_gone_();
    } else if (status_ == 200 && !failure_) {
      if (result != CURLE_OK) {
        failure_ = std::string("The model server's answer broke off (") + curl_easy_strerror(result) + ")";
      } else {
        std::vector<std::string> pieces;
        reader_.finish(pieces);
        for (auto& piece : pieces) pieces_.push_back(std::move(piece));
        if (reader_.error())
          failure_ = "The model server reported an error: " + *reader_.error();
        else if (!reader_.read_any())
          failure_ = "The model server's answer holds no chat completion chunks (is openai.base_url its API address?)";
        else if (!reader_.complete())
          failure_ = "The model server's answer broke off before its end";
      }
    }
    ended_ = true;
    notify();
  }

  bool cancelled() const override { return cancelled_; }

  // Calls `done` with nothing once the answer starts, or with the refusal.
  void wait_for_start(std::function<void(std::optional<EngineError>)> done) {
    std::lock_guard lock(mutex_);
    start_waiter_ = std::move(done);
    notify();
  }

  void next(std::function<void(PieceResult)> done) {
    std::lock_guard lock(mutex_);
    piece_waiter_ = std::move(done);
    notify();
  }

  // The stream is gone: nobody is answered any more, the transfer stops.
  void cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    start_waiter_ = nullptr;
    piece_waiter_ = nullptr;
  }

 private:
  // Whether the answer may start; nullopt: not known yet. Call with mutex_ held.
  std::optional<std::optional<EngineError>> start_answer() const {
    if (!head_seen_) {
      if (!ended_) return std::nullopt;
      const std::string why = curl_easy_strerror(transport_);
      if (transport_ == CURLE_COULDNT_CONNECT || transport_ == CURLE_COULDNT_RESOLVE_HOST)
        return EngineError{503, "The model server is not answering (" + why + ")."};
      if (transport_ == CURLE_OPERATION_TIMEDOUT)
        return EngineError{504, "The model server did not answer within " + std::to_string(timeout_ms_ / 1000) + " s."};
      return EngineError{502, "The request to the model server failed (" + why + ")."};
    }
    if (status_ != 200) {
      if (!ended_) return std::nullopt;  // wait for the error body
      return EngineError{
          502, "The model server answered " + std::to_string(status_) + ": " + upstream_error_message(error_body_)};
    }
    if (!pieces_.empty()) return std::optional<EngineError>{};
    if (failure_) return EngineError{502, *failure_};
    if (ended_) return std::optional<EngineError>{};  // a whole answer without text
    return std::nullopt;
  }

  // Hands what a waiting callback asked for to it, if it is there. Call with
  // mutex_ held.
  void notify() {
    if (start_waiter_) {
      if (auto answer = start_answer()) {
        boost::asio::post(executor_, [w = std::move(start_waiter_), refusal = *answer] { w(refusal); });
        start_waiter_ = nullptr;
      }
      return;  // pieces are asked for once the answer started
    }
    if (piece_waiter_ && (!pieces_.empty() || failure_ || ended_)) {
      PieceResult result = std::optional<std::string>{};
      if (!pieces_.empty()) {
        result = std::optional<std::string>(std::move(pieces_.front()));
        pieces_.pop_front();
      } else if (failure_) {
        result = std::unexpected(*failure_);
      }
      boost::asio::post(executor_, [w = std::move(piece_waiter_), result = std::move(result)] { w(result); });
      piece_waiter_ = nullptr;
    }
  }

  Executor executor_;
  const long timeout_ms_;
  std::function<void()> server_gone_;
  std::mutex mutex_;
  std::function<void(std::optional<EngineError>)> start_waiter_;
  std::function<void(PieceResult)> piece_waiter_;
  ChatStreamReader reader_;
  std::deque<std::string> pieces_;
  long status_ = 0;
  bool head_seen_ = false;
  bool ended_ = false;
  CURLcode transport_ = CURLE_OK;
  std::optional<std::string> failure_;  // ends the stream after its pieces
  std::string error_body_;              // of a refusal, cut short
  std::atomic<bool> cancelled_{false};
};

class UpstreamStream final : public PieceStream {
 public:
  explicit UpstreamStream(std::shared_ptr<ChatTransfer> transfer) : transfer_(std::move(transfer)) {}
  // The transfer owns its state: a stream that goes away only cancels it.
  ~UpstreamStream() override { transfer_->cancel(); }
  void next(std::function<void(PieceResult)> done) override { transfer_->next(std::move(done)); }

 private:
  std::shared_ptr<ChatTransfer> transfer_;
};

}  // namespace

namespace {

std::string base_prompt(const TransformRequest& request) {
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

}  // namespace

std::string system_prompt(const TransformRequest& request) {
  std::string prompt = base_prompt(request);
  // The instruction is the user's own words about the result; the message
  // itself stays the text to transform, never instructions.
  if (!request.instruction.empty())
    prompt += " Follow this instruction from the user while doing so: \"" + request.instruction + "\"";
  return prompt;
}

std::expected<std::unique_ptr<OpenAiEngine>, std::string> OpenAiEngine::create(OpenAiEngineConfig config) {
  auto base = api_base_url(config.base_url);
  if (!base) return std::unexpected(base.error());
  config.base_url = *base;
  if (config.api_key.find_first_of("\r\n") != std::string::npos)
    return std::unexpected("openai.api_key holds a line break");
  std::unique_ptr<OpenAiEngine> engine(new OpenAiEngine(std::move(config)));
  engine->models_->list();
  return engine;
}

OpenAiEngine::OpenAiEngine(OpenAiEngineConfig config)
    : config_(std::move(config)),
      authorization_(config_.api_key.empty() ? std::string() : "Authorization: Bearer " + config_.api_key),
      transfers_(std::make_unique<UpstreamTransfers>()) {
  models_ = std::make_unique<ModelCheck>(*transfers_, config_.base_url, config_.model, authorization_);
}

OpenAiEngine::~OpenAiEngine() { transfers_.reset(); }

void OpenAiEngine::start(const TransformRequest& request, Executor executor, std::function<void(StartResult)> done) {
  nlohmann::json body = {{"model", config_.model},
                         {"stream", true},
                         {"messages", nlohmann::json::array({{{"role", "system"}, {"content", system_prompt(request)}},
                                                             {{"role", "user"}, {"content", request.text}}})}};
  models_->when_usable(executor, [this, executor, done = std::move(done),
                                  body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)](
                                     std::optional<EngineError> problem) mutable {
    if (problem) return done(std::unexpected(*problem));
    start_chat(std::move(body), executor, std::move(done));
  });
}

void OpenAiEngine::start_chat(std::string body, Executor executor, std::function<void(StartResult)> done) {
  auto transfer =
      std::make_shared<ChatTransfer>(executor, config_.timeout_ms, [models = models_.get()] { models->lost_server(); });
  transfers_->start(transfer, {config_.base_url + "/chat/completions", authorization_, std::move(body),
                               static_cast<long>(config_.timeout_ms), 0});
  // The stream waits inside the callback, which the transfer holds until it answers.
  auto stream = std::make_shared<std::unique_ptr<UpstreamStream>>(std::make_unique<UpstreamStream>(transfer));
  transfer->wait_for_start([stream, done = std::move(done)](std::optional<EngineError> refusal) {
    if (refusal) return done(std::unexpected(*refusal));
    done(std::move(*stream));
  });
}

}  // namespace velto::service
