#pragma once
// Short-lived child processes with a time bound: the clipboard tool runs as a
// child, and a clipboard owner that never answers must not hang the caller.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace velto::posix {

struct ChildResult {
  int exit_status = -1;    // exit code, or -1 when killed by a signal
  bool timed_out = false;  // killed because the bound passed
  std::string out;         // captured standard output (empty when not captured)
};

struct ChildOptions {
  std::optional<std::string> input;  // written to standard input, then closed
  bool capture_output = true;        // false: standard output goes to /dev/null
  std::chrono::milliseconds timeout{2000};
};

// Runs argv[0] (looked up in PATH) with the arguments; standard error is
// discarded. Fails only when the child cannot be started or fed.
std::expected<ChildResult, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace velto::posix
