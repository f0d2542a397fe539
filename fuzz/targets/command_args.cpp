// The command surface's argument decoder, as any arguments a page may send.
// Input: one byte choosing a command, then the JSON text of its arguments.
// The commands take one parameter of each supported type (and a mix), so
// every decoding rule is reached; their handlers record what they received.
// Checks: each call is answered exactly once; a decoded value equals the
// JSON value it came from (integers in range, never narrowed); an argument
// error names the command and runs no handler.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "app/program_state.hpp"
#include "base/event_bus.hpp"
#include "app/task_runner.hpp"
#include "platform/fake/headless_shell.hpp"
#include "platform/fake/manual_clock.hpp"
#include "platform/fake/no_desktop.hpp"
#include "support/checks.hpp"

using velto::CommandCall;
using velto::Json;
using velto::fuzz::check;

namespace {

// Whether `decoded` is exactly the integer the JSON value holds.
template <typename T>
bool same_integer(const Json& value, T decoded) {
  if (value.is_number_unsigned())
    return decoded >= 0 && static_cast<std::uint64_t>(decoded) == value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0) return std::numeric_limits<T>::is_signed && static_cast<std::int64_t>(decoded) == number;
    return static_cast<std::uint64_t>(number) == static_cast<std::uint64_t>(decoded);
  }
  return false;
}

struct Surface {
  velto::HeadlessShell shell;
  velto::NoDesktop desktop;
  velto::ManualClock clock;
  velto::EventBus events;
  velto::ProgramState state;
  velto::App app = velto::make_app(shell, desktop, clock, events, state);
  velto::TaskRunner tasks;
  velto::CommandRegistry registry{app, tasks};
  Json args;  // the arguments of the call in progress
  bool ran = false;

  template <typename T>
  void integer_command(const std::string& name) {
    registry.add_sync(name, velto::params(velto::arg<T>("n")), [this](const CommandCall&, T n) {
      ran = true;
      check(same_integer(args["n"], n), "an integer argument was decoded to another value");
    });
  }

  Surface() {
    using velto::arg;
    using velto::optional_arg;
    using velto::params;
    registry.add_sync("text", params(arg<std::string>("s")), [this](const CommandCall&, std::string s) {
      ran = true;
      check(args["s"].is_string() && args["s"].get<std::string>() == s, "a string argument changed");
    });
    registry.add_sync("flag", params(arg<bool>("b")), [this](const CommandCall&, bool b) {
      ran = true;
      check(args["b"].is_boolean() && args["b"].get<bool>() == b, "a boolean argument changed");
    });
    registry.add_sync("number", params(arg<double>("x")), [this](const CommandCall&, double x) {
      ran = true;
      check(args["x"].is_number() && (args["x"].get<double>() == x || x != x), "a number argument changed");
    });
    integer_command<std::uint16_t>("port");
    integer_command<std::int8_t>("tiny");
    integer_command<std::int32_t>("int");
    integer_command<std::int64_t>("long");
    integer_command<std::uint64_t>("unsigned");
    registry.add_sync("any", params(arg<Json>("v")), [this](const CommandCall&, Json v) {
      ran = true;
      check(v == args["v"] || v.is_discarded(), "a JSON argument changed");
    });
    registry.add_sync("mixed", params(arg<std::string>("a"), optional_arg<std::uint16_t>("b"), optional_arg<bool>("c")),
                      [this](const CommandCall&, std::string a, std::optional<std::uint16_t> b, std::optional<bool> c) {
                        ran = true;
                        check(args["a"].get<std::string>() == a, "a string argument changed");
                        const auto b_in = args.find("b");
                        check(b.has_value() == (b_in != args.end() && !b_in->is_null()), "optional presence changed");
                        if (b) check(same_integer(*b_in, *b), "an optional integer changed");
                        const auto c_in = args.find("c");
                        check(c.has_value() == (c_in != args.end() && !c_in->is_null()), "optional presence changed");
                        if (c) check(c_in->get<bool>() == *c, "an optional boolean changed");
                      });
    registry.add_sync("none", params(), [this](const CommandCall&) { ran = true; });
  }
};

constexpr std::string_view kCommands[] = {"text", "flag",     "number", "port",  "tiny", "int",
                                          "long", "unsigned", "any",    "mixed", "none", "unknown"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static Surface surface;
  const std::string command(kCommands[data[0] % std::size(kCommands)]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  surface.args = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (surface.args.is_discarded()) return 0;
  surface.ran = false;

  int answers = 0;
  bool ok = false;
  std::string error;
  surface.registry.dispatch("main", command, surface.args, [&](const velto::CommandResult& result) {
    ++answers;
    ok = result.has_value();
    if (!ok) error = result.error();
  });
  check(answers == 1, "a call was not answered exactly once");
  check(ok == surface.ran, "a handler ran on an argument error, or an answer came without it");
  if (!ok) {
    check(error.find(command) != std::string::npos, "an argument error does not name its command");
  }
  return 0;
}
