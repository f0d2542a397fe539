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
#include "transform/prompts.hpp"
#include "transform/upstream_transfers.hpp"

namespace velto::service {
namespace {

using Clock = UpstreamTransfers::Clock;

// A server not answering its model list is asked again this often in the
// background; a model found missing is looked up again by a request at most
// this often (it may have been downloaded since).
constexpr auto kRetryInterval = std::chrono::seconds(5);
constexpr auto kMissingRecheck = std::chrono::seconds(5);
constexpr long kListTimeoutMs = 10000, kListConnectTimeoutMs = 3000;
constexpr std::size_t kMaxListBytes = 4 * 1024 * 1024, kMaxErrorBodyBytes = 4000;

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
