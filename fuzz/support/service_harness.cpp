/*
 * Runs raw HTTP requests through the service in memory: the bytes are parsed under the configured
 * limits, converted, routed, and a streamed answer is pulled chunk by chunk until it ends. start()
 * builds the complete service in a State, signs up one account and keeps its access token;
 * handle() works against that State and calls start() again after a fixed number of routed
 * requests. A token read before such a restart belongs to a deleted store, so callers fetch it
 * anew for each request. A failed setup or a hanging stream aborts the process through check()
 * instead of being reported in the Answer.
 */
#include "support/service_harness.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "auth/auth_service.hpp"
#include "auth/crypto.hpp"
#include "auth/mailer.hpp"
#include "auth/rate_limiter.hpp"
#include "auth/store.hpp"
#include "config.hpp"
#include "http/context.hpp"
#include "http/parsed_request.hpp"
#include "http/router.hpp"
#include "http/server.hpp"
#include "support/checks.hpp"
#include "transform/engine.hpp"

namespace velto::fuzz {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;

constexpr std::size_t kRequestsPerStore = 5000;
// A stream that has not ended by then is a hang (the echo engine has no delay).
constexpr auto kStreamLimit = std::chrono::seconds(10);

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal would otherwise read past a
  // shorter b. The lambda takes unsigned char since std::tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Runs the context's handlers until `done` holds; false when it never does.
bool run_until(asio::io_context& io, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kStreamLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The short wait returns even when no handler is ready, so the deadline is checked again about
    // every 50 ms.
    io.run_one_for(std::chrono::milliseconds(50));
  }
  return true;
}

// What the server answers to a request its parser refused.
int refusal_status(boost::system::error_code ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit) return 413;
  // Also covers a message that is still incomplete when no error code was set.
  return 400;
}

}  // namespace

std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (same_name(key, name)) return value;
  return std::nullopt;
}

// Members are destroyed in reverse order, so the store, declared before everything built on it,
// outlives the sign-in service, the limiter, the context and the router.
struct ServiceHarness::State {
  service::Config config;
  service::ServerLimits limits;
  std::unique_ptr<service::Store> store;
  std::unique_ptr<service::Mailer> mailer;
  std::unique_ptr<service::AuthService> auth;
  std::unique_ptr<service::RateLimiter> limiter;
  std::unique_ptr<service::Engine> translate;
  std::unique_ptr<service::Engine> rewrite;
  std::unique_ptr<service::ServiceContext> context;
  service::Router router;
};

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    // Unsigned, because a signed char would make bytes from 0x80 up negative and so escape them as
    // if they were control characters. A line feed becomes "%0A", while 0xC3 passes through raw.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

ServiceHarness::ServiceHarness() {
  check(service::init_crypto().has_value(), "libsodium did not start");
  const char* tmp = std::getenv("TMPDIR");
  // Only an absolute TMPDIR is used, and the process id keeps fuzz processes running side by side
  // out of each other's folder.
  scratch_ =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velto-fuzz-service-" + std::to_string(::getpid());
  start();
}

ServiceHarness::~ServiceHarness() {
  // The store has to go before its files are deleted; the error_code overload then keeps a failed
  // removal from throwing out of the destructor.
  state_.reset();
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
}

void ServiceHarness::start() {
  // On a restart the old service is torn down first, so that nothing still has the database open
  // when the folder is removed and a new one is created at the same path.
  state_.reset();
  std::error_code ignored;
  fs::remove_all(scratch_, ignored);
  auto state = std::make_unique<State>();
  service::Config& config = state->config;
  config.data_dir = scratch_;
  config.api_key = std::string(kApiKey);
  config.jwt_secret = "fuzz-jwt-secret-with-enough-characters";
  config.echo.delay_ms = 0;
  config.echo.piece_size = 3;
  state->limits.max_request_line_bytes = config.max_request_line_bytes;
  state->limits.max_header_bytes = config.max_header_bytes;
  state->limits.max_body_bytes = config.max_body_bytes;

  auto store = service::Store::open(config.database_path());
  check(store.has_value(), "the store did not open");
  state->store = std::move(*store);
  state->mailer = std::make_unique<service::Mailer>(config.outbox_dir());
  service::AuthSettings settings;
  settings.jwt_secret = config.jwt_secret;
  settings.base_url = "http://127.0.0.1:54330";
  settings.issuer = settings.base_url + "/auth/v1";
  // A constant clock shared by both sign-in services and the limiter: time read through it does
  // not advance, so the same input does not behave differently because of when it runs.
  const auto now = [] { return std::int64_t{1'800'000'000}; };
  state->auth = std::make_unique<service::AuthService>(*state->store, *state->mailer, settings, now);
  // No limits: every request reaches its handler (limits count in the store).
  config.rate_limits = service::RateLimits{{0, 0, 300}, {0, 0, 300}, {0, 0, 300}};
  state->limiter = std::make_unique<service::RateLimiter>(*state->store, config.rate_limits, now);
  state->translate = std::move(service::make_engine("echo", config).value());
  state->rewrite = std::move(service::make_engine("echo", config).value());
  state->context = std::make_unique<service::ServiceContext>(
      service::ServiceContext{state->config, *state->auth, *state->limiter, *state->translate, *state->rewrite});
  service::register_transform_routes(state->router, *state->context);
  service::register_auth_routes(state->router, *state->context);

  // One confirmed account with a live session, for the routes that need one.
  auto settings_confirmed = settings;
  // Set on a copy, so the service behind the routes keeps the default setting. The temporary
  // service shares its store, secret and clock, which makes the account and token usable through
  // the routes after this object is gone.
  settings_confirmed.auto_confirm = true;
  service::AuthService confirming(*state->store, *state->mailer, settings_confirmed, now);
  auto session = confirming.sign_up(std::string(kEmail), std::string(kPassword), nlohmann::json::object());
  check(session.has_value() && session->contains("access_token"), "the fuzz account was not created");
  access_token_ = (*session)["access_token"].get<std::string>();
  // Moving the pointer leaves the State at its address, so references to its members stay valid.
  state_ = std::move(state);
}

Answer ServiceHarness::handle(std::string_view raw_request) {
  Answer answer;
  const service::ServerLimits& limits = state_->limits;
  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
  parser.body_limit(limits.max_body_bytes);
  // Without eager parsing, put() would stop after the header instead of going on into the body.
  parser.eager(true);
  boost::system::error_code ec;
  std::string_view rest = raw_request;
  while (!ec && !parser.is_done() && !rest.empty()) {
    const std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
    // need_more only says that the bytes so far are incomplete. It is cleared so that the
    // end-of-input step below decides, and the check for zero progress keeps the loop from
    // spinning on the same bytes.
    if (ec == http::error::need_more) ec = {};
    if (used == 0 && !ec) break;
    rest.remove_prefix(used);
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);  // the client closed: the request ends here or is cut
  if (ec || !parser.is_done()) {
    answer.status = refusal_status(ec);
    return answer;
  }
  if (parser.get().target().size() > limits.max_request_line_bytes) {
    answer.status = 414;
    return answer;
  }

  // release() moves the message out of the parser, so every check that reads the parser has to
  // come before this.
  service::HttpRequest request = service::to_http_request(parser.release(), "127.0.0.1");
  answer.params = request.params;
  service::HttpResponse response;
  state_->router.handle(request, response);
  answer.status = response.status;
  answer.headers = response.headers;
  if (!response.content_type.empty()) answer.headers.emplace_back("Content-Type", response.content_type);
  answer.body = std::move(response.body);

  if (response.stream) {
    answer.streamed = true;
    asio::io_context io;
    // Without the guard the context would stop as soon as it ran out of work, and later
    // run_one_for calls would return at once without running any handler.
    auto guard = asio::make_work_guard(io);
    // The outer optional tells whether the callback has run; the expected inside holds either the
    // source or the refusal.
    std::optional<std::expected<std::unique_ptr<service::ChunkSource>, service::StreamRefusal>> ready;
    response.stream(io.get_executor(), [&ready](auto result) { ready.emplace(std::move(result)); });
    check(run_until(io, [&] { return ready.has_value(); }), "a stream never started");
    if (!*ready) {
      // A refusal replaces the status and body set by the handler, but headers already copied stay
      // in the answer.
      answer.status = ready->error().status;
      answer.body = nlohmann::json{{"error", ready->error().message}}.dump();
      answer.streamed = false;
    } else {
      // Declared after io, so the source is destroyed while its context still exists.
      std::unique_ptr<service::ChunkSource> source = std::move(**ready);
      for (bool ended = false; !ended;) {
        std::optional<service::ChunkSource::Chunk> chunk;
        source->next([&chunk](service::ChunkSource::Chunk next) { chunk.emplace(std::move(next)); });
        check(run_until(io, [&] { return chunk.has_value(); }), "a stream never ended");
        // Chunk has two layers: an empty outer one means the stream failed, an empty inner one
        // means it ended normally, and otherwise it holds text. Pieces received before a failure
        // stay in the body.
        if (!*chunk) {
          answer.stream_failed = true;
          ended = true;
        } else if (!**chunk) {
          ended = true;
        } else {
          answer.body += ***chunk;
        }
      }
    }
  }
  // Requests refused by the parser or for their target length returned earlier and are not
  // counted. The restart comes last, once the stream's source is gone and the answer holds its own
  // data.
  if (++handled_ % kRequestsPerStore == 0) start();
  return answer;
}

}  // namespace velto::fuzz
