#pragma once
// Helpers for the tests under a headless Sway (and KWin): the shared children,
// shell commands and waits (tests/support/child_process.hpp), exit statuses
// and temporary files.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "../support/child_process.hpp"
#include "base/keys.hpp"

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

// The keystrokes that type a text on a US keyboard: letters (capitals with
// Shift), space, ',', '!' (Shift+1) and '>' (Shift+.); any other character
// fails the test.
using Stroke = std::pair<Key, Modifiers>;
inline std::vector<Stroke> us_strokes(const std::string& text) {
  std::vector<Stroke> out;
  for (char ch : text) {
    if (ch >= 'a' && ch <= 'z')
      out.push_back({static_cast<Key>(static_cast<int>(Key::A) + (ch - 'a')), {}});
    else if (ch >= 'A' && ch <= 'Z')
      out.push_back({static_cast<Key>(static_cast<int>(Key::A) + (ch - 'A')), Modifier::Shift});
    else if (ch == ',')
      out.push_back({Key::Comma, {}});
    else if (ch == ' ')
      out.push_back({Key::Space, {}});
    else if (ch == '!')
      out.push_back({Key::Digit1, Modifier::Shift});
    else if (ch == '>')
      out.push_back({Key::Period, Modifier::Shift});
    else
      ADD_FAILURE() << "no keystroke for " << ch;
  }
  return out;
}

// A child process whose standard output is kept; ended when the object goes.
class Child : public testing::ChildProcess {
 public:
  explicit Child(const std::vector<std::string>& argv) : ChildProcess(argv, Output::Kept) {}
};

}  // namespace velto::wltest
