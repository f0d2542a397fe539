#pragma once
// The program's command line: how `velto` was asked to start. Either it starts
// the program (with --dev, deep links among the arguments), or it asks the
// instance already running in this session to do one thing and ends
// (--inline, --popup: what a compositor or desktop shortcut calls where the
// program cannot see the keys of other applications).
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

struct CommandLine {
  bool help = false;
  bool dev = false;
  // The event the running instance fires for this start (a name of the
  // instance-message table); set: nothing is started here.
  std::optional<std::string> instance_message;
  std::vector<std::string> arguments;  // the rest: deep links
};

extern const std::string_view kCommandLineUsage;

// The arguments after the program name. The error says what is wrong; the
// caller prints it with the usage.
std::expected<CommandLine, std::string> parse_command_line(std::span<const std::string_view> args);

}  // namespace velto
