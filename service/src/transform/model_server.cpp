/*
 * Turns a configured server address into the base that request paths are appended to, masks
 * credentials in an address, and interpets the server's model list. The list goes from
 * listed_models, which extracts the names, to offers_model, which looks for one, and
 * offered_models_text, which words them for a message. The functions keep no state and send
 * nothing themselves.
 */
#include "transform/model_server.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace velto::service {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "name" and "name:latest" are the same Ollama model.
std::string with_tag(std::string_view model) {
  // Only the part after the last slash is searched for a tag, because a colon before it can be a
  // registry port: "host:5000/llama" has no tag and becomes "host:5000/llama:latest".
  const auto slash = model.rfind('/');
  const auto tail = slash == std::string_view::npos ? model : model.substr(slash + 1);
  return tail.find(':') == std::string_view::npos ? std::string(model) + ":latest" : std::string(model);
}

}  // namespace

std::expected<std::string, std::string> api_base_url(std::string_view address) {
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.front()))) address.remove_prefix(1);
  while (!address.empty() && std::isspace(static_cast<unsigned char>(address.back()))) address.remove_suffix(1);
  const auto scheme_end = address.find("://");
  // An address without "://" gets an empty scheme and is refused below, so the scheme_end + 3
  // after that check never works on npos.
  const std::string scheme = scheme_end == std::string_view::npos ? "" : lowercase(address.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https")
    return std::unexpected(
        "openai.base_url must be an http:// or https:// address, such as "
        "http://127.0.0.1:8080/v1: " +
        std::string(address));
  std::string_view rest = address.substr(scheme_end + 3);
  if (rest.find_first_of("?#") != std::string_view::npos)
    return std::unexpected("openai.base_url must have no query or fragment: " + std::string(address));
  const auto path_start = rest.find('/');
  const std::string_view authority = rest.substr(0, path_start);
  std::string_view path = path_start == std::string_view::npos ? std::string_view() : rest.substr(path_start);
  if (authority.empty() || authority.find_first_of(" \t") != std::string_view::npos)
    return std::unexpected("openai.base_url has no host: " + std::string(address));
  auto drop_slashes = [&path] {
    while (path.ends_with('/')) path.remove_suffix(1);
  };
  // Slashes are dropped before the suffix test so that "/v1/chat/completions/" matches, and again
  // after it for what the removal exposes. A path with nothing left becomes "/v1".
  drop_slashes();
  if (path.ends_with("/chat/completions")) path.remove_suffix(std::string_view("/chat/completions").size());
  drop_slashes();
  return scheme + "://" + std::string(authority) + (path.empty() ? "/v1" : std::string(path));
}

std::string redacted_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const auto host_start = scheme_end + 3;
  // Without a slash find returns npos, the largest value, so min falls back to the end of the URL.
  // An "@" in the path is thus ignored.
  const auto authority_end = std::min(url.size(), url.find('/', host_start));
  const auto at = url.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host_start) return std::string(url);
  return std::string(url.substr(0, host_start)) + "***@" + std::string(url.substr(at + 1));
}

std::optional<std::vector<std::string>> listed_models(std::string_view body) {
  // With exceptions off, malformed JSON gives a discarded value, which is no object and so ends as
  // nullopt.
  const auto list = nlohmann::json::parse(body, nullptr, false);
  if (!list.is_object()) return std::nullopt;
  // Stays nullopt until an array is read, which keeps "no list" apart from a list with no names.
  std::optional<std::vector<std::string>> names;
  auto read = [&names](const nlohmann::json& entries, std::initializer_list<const char*> keys) {
    if (!entries.is_array()) return;
    names.emplace();
    for (const auto& entry : entries) {
      if (!entry.is_object()) continue;
      // Keys are tried in order and the first one holding a string wins, so an entry adds at most
      // one name.
      for (const char* key : keys)
        if (auto it = entry.find(key); it != entry.end() && it->is_string()) {
          names->push_back(it->get<std::string>());
          break;
        }
    }
  };
  if (auto data = list.find("data"); data != list.end()) read(*data, {"id"});
  if (!names || names->empty())
    if (auto models = list.find("models"); models != list.end()) read(*models, {"name", "model", "id"});
  return names;
}

bool offers_model(const std::vector<std::string>& listed, std::string_view model) {
  const std::string wanted = with_tag(model);
  return std::ranges::any_of(listed,
                             [&](const std::string& name) { return name == model || with_tag(name) == wanted; });
}

std::string offered_models_text(const std::vector<std::string>& listed) {
  if (listed.empty()) return "no model";
  constexpr std::size_t kShown = 10;
  std::string text;
  // Twelve names give ten quoted ones, then " and 2 more".
  for (std::size_t i = 0; i < listed.size() && i < kShown; ++i) text += (i ? ", \"" : "\"") + listed[i] + "\"";
  if (listed.size() > kShown) text += " and " + std::to_string(listed.size() - kShown) + " more";
  return text;
}

}  // namespace velto::service
