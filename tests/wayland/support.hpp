#pragma once
// Helpers for the tests under a headless Sway (and KWin): the shared children,
// shell commands and waits (tests/support/child_process.hpp), exit statuses
// and temporary files.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../support/child_process.hpp"

namespace velto::wltest {

using testing::sh;
using testing::wait_until;

// The exit status of a shell command.
inline int status_of(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes bytes to a new temporary file and returns its path.
inline std::string temp_file(const std::string& bytes) {
  char path[] = "/tmp/velto-wltest.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return {};
  [[maybe_unused]] auto n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  return path;
}

// A child process whose standard output is kept; ended when the object goes.
class Child : public testing::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& argv) : ChildProcess(argv, Output::Kept) {}
};

}  // namespace velto::wltest
