// Runs a program as a child process with a fixed argument list (no shell),
// feeds it standard input and collects its output, with a time limit.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velto::service {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

// argv[0] is looked up in PATH. When the time limit passes, the child and every
// process it started in its process group are killed.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      std::string_view input,
                                                      std::chrono::milliseconds timeout);

// Ignores SIGPIPE for the process: a client that goes away must not end the service.
void ignore_broken_pipes();

}  // namespace velto::service
