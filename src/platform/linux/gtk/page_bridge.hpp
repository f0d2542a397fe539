#pragma once
// The page side of the bridge between web pages and native code, as text:
// the script injected at document start, the scripts that deliver events, the
// parsing of page messages and the shape of replies. No toolkit types here,
// so all of it is testable without a display.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velto::linux_shell {

using Json = nlohmann::json;

// The one function through which every string enters evaluated script: a
// double-quoted JavaScript string literal that evaluates to exactly `text`.
// Control characters, quotes, backslashes, U+2028/U+2029 and "</" are escaped;
// invalid UTF-8 is replaced by U+FFFD so the result is always valid script.
std::string js_string_literal(std::string_view text);

// Installs window.__velto = {label, dispatch}. Events dispatched before the
// front end assigns its own dispatch function are queued and handed to that
// function, in order, as soon as it is assigned.
std::string bootstrap_script(std::string_view window_label);

// Calls window.__velto.dispatch(event, payload, null) in a page.
std::string dispatch_script(std::string_view event, const Json& payload);

// JSON text that never throws: invalid UTF-8 in strings becomes U+FFFD.
std::string safe_dump(const Json& value);

struct PageCall {
  std::string command;
  Json args;  // always an object
};
// Decodes the JSON text of one posted message: {cmd: string, args?: object|null}.
std::expected<PageCall, std::string> parse_page_message(std::string_view json_text);

// The values a page's promise resolves to.
Json reply_ok(Json result);
Json reply_err(std::string_view error);

}  // namespace velto::linux_shell
