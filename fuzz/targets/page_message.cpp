// The bridge between pages and native code, both ways: a message a page posts
// (any text: a page can be made to post anything) and strings native code
// puts into evaluated script (texts that came from the user or the service).
// Input: the message text; the same bytes as a string for the script side.
// Checks: a decoded message has a non-empty command and object arguments; a
// string literal is one valid-UTF-8 double-quoted token with no raw line
// break, quote, "<" or U+2028/U+2029 inside, and reads back (as JSON, which
// its escapes are a subset of) to the text itself when that is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/linux/gtk/page_bridge.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace bridge = velto::linux_shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto call = bridge::parse_page_message(text)) {
    check(!call->command.empty(), "a message decoded to an empty command");
    check(call->args.is_object(), "a message decoded to arguments that are not an object");
  } else {
    check(call.error().starts_with("Invalid message: "), "a message error without its prefix");
  }

  const std::string literal = bridge::js_string_literal(text);
  check(literal.size() >= 2 && literal.front() == '"' && literal.back() == '"', "a literal is not quoted");
  check(velto::fuzz::is_valid_utf8(literal), "a literal is not valid UTF-8");
  const std::string_view inside = std::string_view(literal).substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    check(c != '\n' && c != '\r' && c != '<', "a literal holds a raw line break or '<'");
    check(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "a literal holds a raw control character");
    if (c == '\\')
      ++i;  // the escaped character
    else
      check(c != '"', "a literal holds a raw quote");
  }
  check(inside.find("\xE2\x80\xA8") == std::string_view::npos && inside.find("\xE2\x80\xA9") == std::string_view::npos,
        "a literal holds a raw line or paragraph separator");
  const auto read_back = nlohmann::json::parse(literal, nullptr, /*allow_exceptions=*/false);
  check(read_back.is_string(), "a literal does not read back as a string");
  // Valid text comes back as it was (invalid bytes are replaced, each on its own).
  if (velto::fuzz::is_valid_utf8(text))
    check(read_back.get<std::string>() == text, "a literal reads back to another text");

  // Events carry any JSON payload into a page.
  const std::string script = bridge::dispatch_script(text, nlohmann::json(std::string(text)));
  check(velto::fuzz::is_valid_utf8(script), "a dispatch script is not valid UTF-8");
  return 0;
}
