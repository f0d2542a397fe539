/*
 * Builds the service's Config by laying sources over the built-in defaults: config files in order,
 * then environment variables, then command-line flags. load_config drives this: it reads the
 * arguments first but holds their values back, passes each file through apply_config_json, and
 * puts the environment and the flags on top. Only the merged result goes through validate, so a
 * single file may be incomplete. Failures come back as text in std::unexpected, and the first one
 * ends the load.
 */
#include "config.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

using nlohmann::json;

// An absent or null member leaves `out` as it was, which lets a later file override only the
// values it names. A value that cannot convert to T makes get throw; apply_config_json catches
// that.
template <typename T>
void read_member(const json& object, const char* key, T& out) {
  if (auto it = object.find(key); it != object.end() && !it->is_null()) out = it->get<T>();
}

// from_chars takes no leading space or plus sign and reports empty text and overflow as errors.
// The check on `end` refuses trailing characters: "80x" parses as 80 without an error, but `end`
// then points at the x.
std::expected<int, std::string> parse_int(const std::string& text, const std::string& what) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::unexpected(what + ": not a number: " + text);
  return value;
}

std::expected<void, std::string> validate(const Config& c) {
  if (c.api_key.empty()) return std::unexpected("api_key is not set (config file or VELTO_SERVICE_API_KEY)");
  if (c.jwt_secret.size() < 32)
    return std::unexpected(
        "jwt_secret is not set or shorter than 32 characters (config file or VELTO_SERVICE_JWT_SECRET)");
  if (c.data_dir.empty())
    return std::unexpected("data_dir is not set (config file, --data-dir or VELTO_SERVICE_DATA_DIR)");
  if (c.port < 0 || c.port > 65535) return std::unexpected("port out of range");
  // rewrite_engine may be left out, so an empty name passes. A new engine name has to be added
  // here, or load_config refuses it.
  for (const auto& name : {c.engine, c.rewrite_engine}) {
    if (!name.empty() && name != "echo" && name != "apertium" && name != "openai")
      return std::unexpected("unknown engine: " + name);
  }
  if (c.echo.piece_size == 0 || c.apertium.piece_size == 0) return std::unexpected("piece_size must be at least 1");
  if (c.access_token_ttl_seconds < 1) return std::unexpected("access_token_ttl_seconds must be positive");
  if (!c.database_url.empty() && !c.database_url.starts_with("postgresql://") &&
      !c.database_url.starts_with("postgres://"))
    return std::unexpected("database_url must start with postgresql:// (leave it out for SQLite in data_dir)");
  for (const auto* limit : {&c.rate_limits.sign_in, &c.rate_limits.sign_up, &c.rate_limits.resend})
    if (limit->per_address < 0 || limit->per_account < 0 || limit->window_seconds < 1)
      return std::unexpected("rate_limits: counts must be 0 (no limit) or more, window_seconds at least 1");
  for (const auto& proxy : c.trusted_proxies) {
    // A name or a range would never match a peer: every client behind the
    // balancer would then share its limits.
    boost::system::error_code ec;
    boost::asio::ip::make_address(proxy, ec);
    if (ec) return std::unexpected("trusted_proxies: not an IP address: " + proxy);
  }
  if (c.database_pool_size < 1) return std::unexpected("database_pool_size must be at least 1");
  if (c.worker_threads < 4) return std::unexpected("worker_threads must be at least 4");
  if (c.max_password_queue < 1) return std::unexpected("max_password_queue must be at least 1");
  if (c.max_password_wait_ms < 1) return std::unexpected("max_password_wait_ms must be at least 1");
  if (c.request_timeout_seconds < 1 || c.keep_alive_timeout_seconds < 1 || c.write_timeout_seconds < 1)
    return std::unexpected("request, keep-alive and write timeouts must be at least 1 second");
  // The header limit may not be below the line limit, so it cannot fall under 256 either. Raising
  // max_request_line_bytes alone above the default max_header_bytes of 16384 is refused.
  if (c.max_request_line_bytes < 256 || c.max_header_bytes < c.max_request_line_bytes || c.max_connections < 1)
    return std::unexpected(
        "max_header_bytes must hold max_request_line_bytes (at least 256); max_connections at least 1");
  return {};
}

}  // namespace

// The port is a parameter because a configured port of 0 means the real one is known only after
// binding. A public_url wins and is returned exactly as written.
std::string Config::base_url(int bound_port) const {
  if (!public_url.empty()) return public_url;
  return "http://" + listen_host + ":" + std::to_string(bound_port);
}

// Changes its own copy, so a failure halfway returns only the error, not a half-updated Config.
// Unknown keys are ignored, and ranges are left to validate.
std::expected<Config, std::string> apply_config_json(Config c, const std::string& json_text) {
  // The `false` turns parse exceptions off: malformed text gives a discarded value, which the next
  // line tests.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("not a JSON object");
  try {
    read_member(doc, "listen_host", c.listen_host);
    read_member(doc, "port", c.port);
    read_member(doc, "public_url", c.public_url);
    std::string path;
    // The path goes through a string, so an absent key must skip the assignment too; otherwise the
    // directory set by an earlier file would be overwritten.
    if (doc.contains("data_dir")) {
      read_member(doc, "data_dir", path);
      c.data_dir = path;
    }
    if (doc.contains("updates_dir")) {
      read_member(doc, "updates_dir", path);
      c.updates_dir = path;
    }
    read_member(doc, "database_url", c.database_url);
    read_member(doc, "database_pool_size", c.database_pool_size);
    read_member(doc, "api_key", c.api_key);
    read_member(doc, "jwt_secret", c.jwt_secret);
    read_member(doc, "access_token_ttl_seconds", c.access_token_ttl_seconds);
    read_member(doc, "refresh_token_reuse_seconds", c.refresh_token_reuse_seconds);
    read_member(doc, "auto_confirm", c.auto_confirm);
    // Lists are replaced whole, not appended to: a later file that names this key or
    // trusted_proxies drops the entries of the earlier ones.
    read_member(doc, "allowed_redirect_urls", c.allowed_redirect_urls);
    read_member(doc, "trusted_proxies", c.trusted_proxies);
    // Limits merge member by member: {"sign_in": {"per_account": 3}} changes only that count and
    // keeps 60 per address and the 300 second window.
    if (auto it = doc.find("rate_limits"); it != doc.end() && it->is_object()) {
      for (auto [key, limit] :
           {std::pair{"sign_in", &c.rate_limits.sign_in}, std::pair{"sign_up", &c.rate_limits.sign_up},
            std::pair{"resend", &c.rate_limits.resend}}) {
        auto entry = it->find(key);
        if (entry == it->end() || !entry->is_object()) continue;
        read_member(*entry, "per_address", limit->per_address);
        read_member(*entry, "per_account", limit->per_account);
        read_member(*entry, "window_seconds", limit->window_seconds);
      }
    }
    read_member(doc, "cors_allowed_origin", c.cors_allowed_origin);
    read_member(doc, "max_request_line_bytes", c.max_request_line_bytes);
    read_member(doc, "max_header_bytes", c.max_header_bytes);
    read_member(doc, "max_body_bytes", c.max_body_bytes);
    read_member(doc, "request_timeout_seconds", c.request_timeout_seconds);
    read_member(doc, "keep_alive_timeout_seconds", c.keep_alive_timeout_seconds);
    read_member(doc, "write_timeout_seconds", c.write_timeout_seconds);
    read_member(doc, "max_connections", c.max_connections);
    read_member(doc, "io_threads", c.io_threads);
    read_member(doc, "worker_threads", c.worker_threads);
    read_member(doc, "password_threads", c.password_threads);
    read_member(doc, "max_password_queue", c.max_password_queue);
    read_member(doc, "max_password_wait_ms", c.max_password_wait_ms);
    read_member(doc, "engine", c.engine);
    read_member(doc, "rewrite_engine", c.rewrite_engine);
    if (auto it = doc.find("echo"); it != doc.end() && it->is_object()) {
      read_member(*it, "piece_size", c.echo.piece_size);
      read_member(*it, "delay_ms", c.echo.delay_ms);
    }
    if (auto it = doc.find("apertium"); it != doc.end() && it->is_object()) {
      read_member(*it, "command", c.apertium.command);
      if (it->contains("modes_dir")) {
        read_member(*it, "modes_dir", path);
        c.apertium.modes_dir = path;
      }
      read_member(*it, "piece_size", c.apertium.piece_size);
      read_member(*it, "timeout_ms", c.apertium.timeout_ms);
    }
    if (auto it = doc.find("openai"); it != doc.end() && it->is_object()) {
      read_member(*it, "base_url", c.openai.base_url);
      read_member(*it, "model", c.openai.model);
      read_member(*it, "api_key", c.openai.api_key);
      read_member(*it, "timeout_ms", c.openai.timeout_ms);
    }
  } catch (const json::exception& e) {
    return std::unexpected(std::string("wrong type: ") + e.what());
  }
  return c;
}

std::expected<Config, std::string> load_config(const std::vector<std::string>& args, const Environment& env) {
  Config c;
  std::vector<std::string> config_files;
  // Flag values wait here until the files and the environment have been applied, so that flags win
  // wherever they stand on the command line. An empty value counts as not given.
  std::string port_flag, data_dir_flag, engine_flag, rewrite_engine_flag;
  bool auto_confirm_flag = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value, whatever it looks like, and moves `i` past it. In
    // "--port --engine", the text "--engine" becomes the port and parse_int refuses it later.
    auto value = [&](std::string& out) -> bool {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (a == "--config") {
      if (!value(config_files.emplace_back())) return std::unexpected("--config needs a file");
    } else if (a == "--port") {
      if (!value(port_flag)) return std::unexpected("--port needs a number");
    } else if (a == "--data-dir") {
      if (!value(data_dir_flag)) return std::unexpected("--data-dir needs a directory");
    } else if (a == "--engine") {
      if (!value(engine_flag)) return std::unexpected("--engine needs a name");
    } else if (a == "--rewrite-engine") {
      if (!value(rewrite_engine_flag)) return std::unexpected("--rewrite-engine needs a name");
    } else if (a == "--auto-confirm")
      auto_confirm_flag = true;
    else
      return std::unexpected("unknown argument: " + a);
  }
  // The variable is only a fallback: a single --config on the command line means it is not read.
  if (config_files.empty()) {
    if (auto it = env.find("VELTO_SERVICE_CONFIG"); it != env.end()) config_files.push_back(it->second);
  }
  // Files are applied in order, each on top of the ones before: the secrets
  // can live in a file of their own that only the service may read.
  for (const auto& config_file : config_files) {
    std::ifstream in(config_file);
    if (!in) return std::unexpected("Cannot read config file: " + config_file);
    std::stringstream text;
    text << in.rdbuf();
    // `c` is moved from here and gets its value back two lines down; nothing may read it in
    // between.
    auto parsed = apply_config_json(std::move(c), text.str());
    if (!parsed) return std::unexpected("Config file " + config_file + ": " + parsed.error());
    c = std::move(*parsed);
  }
  // A variable set to an empty string counts as unset, so it cannot blank out a value from a file.
  // The pointer refers into `env`.
  auto from_env = [&](const char* name) -> const std::string* {
    auto it = env.find(name);
    return it == env.end() || it->second.empty() ? nullptr : &it->second;
  };
  if (auto v = from_env("VELTO_SERVICE_API_KEY")) c.api_key = *v;
  if (auto v = from_env("VELTO_SERVICE_JWT_SECRET")) c.jwt_secret = *v;
  if (auto v = from_env("VELTO_SERVICE_OPENAI_API_KEY")) c.openai.api_key = *v;
  if (auto v = from_env("VELTO_SERVICE_DATA_DIR")) c.data_dir = *v;
  if (auto v = from_env("VELTO_SERVICE_DATABASE_URL")) c.database_url = *v;
  // Parsed even when --port is given, so a malformed variable stops the start although the flag
  // would override it.
  if (auto v = from_env("VELTO_SERVICE_PORT")) {
    auto port = parse_int(*v, "VELTO_SERVICE_PORT");
    if (!port) return std::unexpected(port.error());
    c.port = *port;
  }
  if (!port_flag.empty()) {
    auto port = parse_int(port_flag, "--port");
    if (!port) return std::unexpected(port.error());
    c.port = *port;
  }
  if (!data_dir_flag.empty()) c.data_dir = data_dir_flag;
  if (!engine_flag.empty()) c.engine = engine_flag;
  if (!rewrite_engine_flag.empty()) c.rewrite_engine = rewrite_engine_flag;
  if (auto_confirm_flag) c.auto_confirm = true;
  // Has to follow every source of data_dir: with --data-dir /srv/velto this gives
  // /srv/velto/updates. Without a data_dir it stays empty, and validate reports the missing
  // directory.
  if (c.updates_dir.empty() && !c.data_dir.empty()) c.updates_dir = c.data_dir / "updates";
  if (auto ok = validate(c); !ok) return std::unexpected(ok.error());
  return c;
}

// Written out by hand: a flag, variable or engine name changed in load_config or validate must be
// changed here too.
std::string usage() {
  return "usage: velto-service [--config FILE]... [--port N] [--data-dir DIR] [--engine echo|apertium|openai] "
         "[--rewrite-engine NAME] [--auto-confirm]\n"
         "environment: VELTO_SERVICE_CONFIG, VELTO_SERVICE_API_KEY, VELTO_SERVICE_JWT_SECRET,\n"
         "             VELTO_SERVICE_OPENAI_API_KEY, VELTO_SERVICE_DATA_DIR, VELTO_SERVICE_PORT,\n"
         "             VELTO_SERVICE_DATABASE_URL\n";
}

}  // namespace velto::service
