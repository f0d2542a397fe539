// What the openai engine knows of an OpenAI-compatible server apart from its
// streamed answers: its API address from the one a user writes down, and the
// models it lists (GET <base>/models).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::service {

// The API base of a server from the address in the configuration:
// "http://127.0.0.1:8080" (llama.cpp's server) gets "/v1"; a path is kept as
// the base ("http://127.0.0.1:11434/v1", "https://host/api/v1"), without
// trailing slashes or a pasted "/chat/completions". Only http and https;
// no query or fragment (the engine appends paths to it).
std::expected<std::string, std::string> api_base_url(std::string_view address);

// The address without "user:password@" (for the log).
std::string redacted_url(std::string_view url);

// The model names of a model list ({"data": [{"id"}]}; llama.cpp and Ollama
// also {"models": [{"name"|"model"}]}); nullopt when the body is no list.
std::optional<std::vector<std::string>> listed_models(std::string_view body);

// Whether `model` is among the listed ones. Ollama lists "llama3.1:latest"
// and answers to "llama3.1": a name without a tag means ":latest".
bool offers_model(const std::vector<std::string>& listed, std::string_view model);

// The listed names for a log line or an error: quoted, at most a few, then
// how many more.
std::string offered_models_text(const std::vector<std::string>& listed);

}  // namespace velto::service
