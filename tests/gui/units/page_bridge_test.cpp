// The text side of the page bridge: escaping into script, message decoding.
#include <gtest/gtest.h>

#include "platform/linux/gtk/page_bridge.hpp"

namespace velto::linux_shell {
namespace {

// Checks the pure text functions that sit between the shell and its web page, with no window
// involved. Strings and JSON going out become script source, so the expectations are exact output
// text, and messages coming in decode either to a command with its arguments or to a fixed error
// text. The tests share no state and can run in any order.
TEST(JsStringLiteral, EscapesEverythingThatCouldEndOrBreakTheLiteral) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"line\nbreak\r\t", R"("line\nbreak\r\t")"},
      {"</script><!--", R"("\u003C/script>\u003C!--")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x1b[0m\x7f", R"("\u001B[0m\u007F")"},
      {"sep\u2028para\u2029", R"("sep\u2028para\u2029")"},
      {"héllo 日本 🎉", "\"héllo 日本 🎉\""},
      {"bad\xff\xfe", R"("bad\uFFFD\uFFFD")"},
      {"trunc\xe2\x82", R"("trunc\uFFFD\uFFFD")"},
      {"overlong\xc0\xaf", R"("overlong\uFFFD\uFFFD")"},
      {"surrogate\xed\xa0\x80", R"("surrogate\uFFFD\uFFFD\uFFFD")"},
      {"'single' `tick` ${x}", R"("'single' `tick` ${x}")"},
  };
  for (const auto& c : cases) EXPECT_EQ(js_string_literal(c.input), c.expected) << c.input;
}

TEST(DispatchScript, PassesTheEventAndPayloadAsLiteralsOnly) {
  // The payload is encoded twice, first dumped as JSON and then escaped as a literal for
  // JSON.parse, so its quotes come out as \" in the expected text. The event name is escaped once.
  const std::string script = dispatch_script("evil\"); alert(1); (\"", Json{{"t", "</script>\u2028"}});
  EXPECT_EQ(script, R"(window.__velto && window.__velto.dispatch("evil\"); alert(1); (\"", )"
                    R"(JSON.parse("{\"t\":\"\u003C/script>\u2028\"}"), null);)");
  // A payload with invalid UTF-8 still yields a script, not an exception.
  EXPECT_NE(dispatch_script("e", Json(std::string("\xff"))).find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(BootstrapScript, CarriesTheLabelAsALiteral) {
  const std::string script = bootstrap_script("inline-preview\"};x={\"");
  EXPECT_NE(script.find(R"(label: "inline-preview\"};x={\"")"), std::string::npos);
}

TEST(ParsePageMessage, AcceptsCommandsAndRejectsMalformedMessages) {
  struct Case {
    std::string json;
    std::string command;  // empty: an error is expected
    std::string error;
  };
  const Case cases[] = {
      {R"({"cmd":"get_action_mode"})", "get_action_mode", ""},
      {R"({"cmd":"set_action_mode","args":{"mode":"rewrite"}})", "set_action_mode", ""},
      {R"({"cmd":"x","args":null})", "x", ""},
      {"not json", "", "Invalid message: not JSON"},
      {"", "", "Invalid message: not JSON"},
      {R"("just a string")", "", "Invalid message: expected an object {cmd, args}"},
      {"[1,2]", "", "Invalid message: expected an object {cmd, args}"},
      {R"({"args":{}})", "", R"(Invalid message: "cmd" must be a non-empty string)"},
      {R"({"cmd":42})", "", R"(Invalid message: "cmd" must be a non-empty string)"},
      {R"({"cmd":""})", "", R"(Invalid message: "cmd" must be a non-empty string)"},
      {R"({"cmd":"x","args":[1]})", "", R"(Invalid message: "args" must be an object)"},
      {R"({"cmd":"x","args":"s"})", "", R"(Invalid message: "args" must be an object)"},
  };
  for (const auto& c : cases) {
    auto call = parse_page_message(c.json);
    if (c.command.empty()) {
      ASSERT_FALSE(call) << c.json;
      EXPECT_EQ(call.error(), c.error) << c.json;
    } else {
      ASSERT_TRUE(call) << c.json << ": " << call.error();
      EXPECT_EQ(call->command, c.command);
      // Holds for a message with "args":null and for one with no "args" at all, so a handler can
      // index the arguments without checking their type first.
      EXPECT_TRUE(call->args.is_object());
    }
  }
  EXPECT_EQ(parse_page_message(R"({"cmd":"s","args":{"mode":"both"}})")->args["mode"], "both");
}

TEST(Replies, HaveTheOkOrErrShape) {
  // A null result keeps its "ok" member: the page tells success from failure by which key is
  // present, not by the value.
  EXPECT_EQ(safe_dump(reply_ok(Json(nullptr))), R"({"ok":null})");
  EXPECT_EQ(safe_dump(reply_ok(Json{{"direction", "below"}})), R"({"ok":{"direction":"below"}})");
  EXPECT_EQ(safe_dump(reply_err("No pending update")), R"({"err":"No pending update"})");
}

}  // namespace
}  // namespace velto::linux_shell
