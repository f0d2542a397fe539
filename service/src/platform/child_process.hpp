// Runs a program as a child process with a fixed argument list (no shell),
// feeds it standard input and collects its output, with a time limit. The
// child leads a process group of its own: at the limit, it and everything it
// started are killed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

namespace velto::service {

struct ProcessResult {
  int exit_code = -1;  // -1 when ended by a signal
  std::string out;
  std::string err;
};

using ProcessDone = std::function<void(std::expected<ProcessResult, std::string>)>;

// Without holding a thread: pipes, exit and time limit are waited for on
// `executor`, where `done` is called once. argv[0] is looked up in PATH.
void run_process_async(boost::asio::any_io_executor executor, std::vector<std::string> argv, std::string input,
                       std::chrono::milliseconds timeout, ProcessDone done);

// The same, waiting in the calling thread.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv, std::string_view input,
                                                      std::chrono::milliseconds timeout);

// Ignores SIGPIPE for the process: a client that goes away must not end the service.
void ignore_broken_pipes();

}  // namespace velto::service
