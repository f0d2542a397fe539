/*
 * Turns native values into script text for a page and turns the page's posted JSON back into a
 * checked call. Strings on their way into script pass through js_string_literal: the window label
 * directly, an event name directly, and a payload after safe_dump has made it JSON text. The
 * bootstrap script has to run in a page before dispatch scripts can have an effect there, since
 * those do nothing while window.__velto is absent. The functions share no state, so their results
 * depend on their arguments alone.
 */
#include "platform/linux/gtk/page_bridge.hpp"

#include <cstdint>
#include <cstdio>

#include "base/utf8.hpp"

namespace velto::linux_shell {
std::string js_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Length 0 marks a byte that starts no valid sequence. Stepping over one byte and no more lets
    // a valid character right behind it survive.
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\\uFFFD";
      ++i;
      continue;
    }
    // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029, which older JavaScript
    // engines treat as line ends that break a string literal.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
      continue;
    }
    if (len > 1) {
      out.append(text.substr(i, len));
      i += len;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\u003C"; break;  // keeps "</script>" and "<!--" inert
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string bootstrap_script(std::string_view window_label) {
  // `dispatch` is an accessor: the front end installs its handler by plain
  // assignment, and the setter replays what arrived before that.
  return "(function () {\n"
         "  if (window.__velto) return;\n"
         "  var queued = [];\n"
         "  var handler = null;\n"
         "  var velto = { label: " +
         js_string_literal(window_label) +
         " };\n"
         "  Object.defineProperty(velto, 'dispatch', {\n"
         "    enumerable: true,\n"
         "    get: function () {\n"
         "      return handler || function (event, payload, target) { queued.push([event, payload, target]); };\n"
         "    },\n"
         "    set: function (fn) {\n"
         "      handler = typeof fn === 'function' ? fn : null;\n"
         "      if (!handler) return;\n"
         "      var pending = queued; queued = [];\n"
         "      pending.forEach(function (e) { handler(e[0], e[1], e[2]); });\n"
         "    }\n"
         "  });\n"
         "  Object.defineProperty(window, '__velto', { value: velto, enumerable: true });\n"
         "})();\n";
}

std::string safe_dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The payload is encoded twice: {"a":1} becomes the literal "{\"a\":1}", which JSON.parse turns
// back into an object.
std::string dispatch_script(std::string_view event, const Json& payload) {
  return "window.__velto && window.__velto.dispatch(" + js_string_literal(event) + ", JSON.parse(" +
         js_string_literal(safe_dump(payload)) + "), null);";
}

std::expected<PageCall, std::string> parse_page_message(std::string_view json_text) {
  Json message = Json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return std::unexpected("Invalid message: not JSON");
  if (!message.is_object()) return std::unexpected("Invalid message: expected an object {cmd, args}");
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return std::unexpected("Invalid message: \"cmd\" must be a non-empty string");
  // Starting from an empty object makes absent and null "args" look the same to command code.
  PageCall call{cmd->get<std::string>(), Json::object()};
  auto args = message.find("args");
  if (args != message.end() && !args->is_null()) {
    if (!args->is_object()) return std::unexpected("Invalid message: \"args\" must be an object");
    call.args = *args;
  }
  return call;
}

Json reply_ok(Json result) { return Json{{"ok", std::move(result)}}; }
Json reply_err(std::string_view error) { return Json{{"err", Json(std::string(error))}}; }

}  // namespace velto::linux_shell
