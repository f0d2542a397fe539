// The service's own configuration: a JSON file, then environment variables for
// the values a deployment usually injects (secrets, port, data directory), then
// command-line flags. Secrets have no built-in value: a missing API key or
// signing secret is a start-up error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velto::service {

struct EchoEngineConfig {
  std::size_t piece_size = 4;  // code points per streamed piece
  int delay_ms = 30;           // pause between two pieces (none before the first)
};

struct ApertiumEngineConfig {
  std::string command = "apertium";
  std::filesystem::path modes_dir = "/usr/share/apertium/modes";
  std::size_t piece_size = 12;  // code points per streamed piece
  int timeout_ms = 20000;
};

struct OpenAiEngineConfig {
  std::string base_url = "https://api.openai.com/v1";  // .../chat/completions is appended
  std::string model = "gpt-4o-mini";
  std::string api_key;  // never logged
  int timeout_ms = 60000;
};

// At most `per_address` attempts from one client address and `per_account`
// for one e-mail address in each window of `window_seconds`; 0 means no limit.
struct RateLimit {
  int per_address = 0;
  int per_account = 0;
  int window_seconds = 300;
};

struct RateLimits {
  RateLimit sign_in{60, 10, 300};  // password checks: token?grant_type=password, the sign-in page
  RateLimit sign_up{20, 5, 3600};  // each may send a confirmation mail
  RateLimit resend{20, 5, 3600};
};

struct Config {
  std::string listen_host = "127.0.0.1";
  int port = 54330;        // 0 picks a free port
  std::string public_url;  // base of links the service writes; default http://host:port
  std::filesystem::path data_dir;
  std::filesystem::path updates_dir;  // default <data_dir>/updates

  // "" : SQLite in data_dir (one machine). postgresql://... : PostgreSQL,
  // shared by every node behind a load balancer. May carry a password: never logged.
  std::string database_url;
  std::size_t database_pool_size = 8;  // PostgreSQL connections per node

  std::string api_key;
  std::string jwt_secret;
  int access_token_ttl_seconds = 3600;
  int refresh_token_reuse_seconds = 10;
  bool auto_confirm = false;
  std::vector<std::string> allowed_redirect_urls;  // prefixes, beyond the loopback ones
  RateLimits rate_limits;
  // Addresses of the load balancers in front: a request from one of them is
  // counted against the client address it names in X-Forwarded-For.
  std::vector<std::string> trusted_proxies;

  std::string cors_allowed_origin = "*";
  // Requests: bounded in size (414, 431, 413) and in time from their first
  // byte (a slow client is cut off); idle connections close after
  // keep_alive_timeout_seconds, clients that stop reading after write_timeout_seconds.
  std::size_t max_request_line_bytes = 8 * 1024;
  std::size_t max_header_bytes = 16 * 1024;
  std::size_t max_body_bytes = 64 * 1024;
  int request_timeout_seconds = 15;
  int keep_alive_timeout_seconds = 5;
  int write_timeout_seconds = 30;
  std::size_t max_connections = 10000;
  std::size_t io_threads = 0;           // threads serving connections; 0: one per core
  std::size_t worker_threads = 32;      // threads running handlers (database work)
  std::size_t password_threads = 0;     // threads hashing passwords; 0: one per core
  std::size_t max_password_queue = 64;  // sign-ins waiting for them beyond this: 503
  int max_password_wait_ms = 5000;      // a sign-in that waited longer: 503

  std::string engine = "echo";  // echo | apertium | openai
  std::string rewrite_engine;   // empty: same as engine
  EchoEngineConfig echo;
  ApertiumEngineConfig apertium;
  OpenAiEngineConfig openai;

  std::filesystem::path database_path() const { return data_dir / "velto-service.db"; }
  std::filesystem::path outbox_dir() const { return data_dir / "outbox"; }
  std::string base_url(int bound_port) const;
};

using Environment = std::map<std::string, std::string>;

// Builds the configuration from the command line (argv without the program
// name) and the environment. Flags: --config FILE (repeatable: later files
// override earlier ones), --port N, --data-dir DIR, --engine NAME,
// --rewrite-engine NAME, --auto-confirm.
std::expected<Config, std::string> load_config(const std::vector<std::string>& args, const Environment& env);

// Parses one configuration document on top of the given defaults.
std::expected<Config, std::string> apply_config_json(Config config, const std::string& json_text);

std::string usage();

}  // namespace velto::service
