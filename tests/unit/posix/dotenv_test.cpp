/*
 * Runs load_dotenv on a temporary file and checks its effect on the real process environment,
 * along with the returned number of variables set. Because that environment is shared by the whole
 * process, the fixture records each name it touches and unsets it in TearDown.
 */
#include "posix/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace velto::posix {
namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// A .env file in a fresh directory; the variables it names are unset first
// and again afterwards, so cases do not see each other's.
class DotenvFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time from writing to each other's
    // file.
    path_ = std::filesystem::temp_directory_path() / ("velto-dotenv-" + std::to_string(::getpid()) + ".env");
  }
  void TearDown() override {
    for (const auto& name : touched_) ::unsetenv(name.c_str());
    // Removing a file that was never written is not an error, so a case that skips load() can
    // still end here.
    std::filesystem::remove(path_);
  }
  // Unsets the given names before loading, so a value inherited from the shell cannot affect the
  // result. A name that must keep its value has to be left out of the list.
  int load(const std::string& text, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      ::unsetenv(name.c_str());
      touched_.push_back(name);
    }
    // The temporary stream closes at the end of this statement, so the text is on file before
    // load_dotenv opens it.
    std::ofstream(path_) << text;
    return load_dotenv(path_.string());
  }

  std::filesystem::path path_;
  std::vector<std::string> touched_;
};

// A name needs the exact upper-case prefix VELTO_ at its start and something after it, so
// "velto_lower", "XVELTO_INNER" and "VELTO_" are all skipped. The three accepted lines also cover
// a plain value, an export with quotes, and a trailing comment that is cut off with the space
// before it.
TEST_F(DotenvFile, SetsOnlyTheProgramsOwnVariables) {
  const std::string text =
      "LD_PRELOAD=/tmp/evil.so\n"
      "LD_LIBRARY_PATH=/tmp\n"
      "export GIO_EXTRA_MODULES=/tmp\n"
      "HTTPS_PROXY=http://attacker.test:8080\n"
      "GTK_MODULES=evil\n"
      "velto_lower=1\n"
      "XVELTO_INNER=1\n"
      "VELTO_=prefix only\n"
      "VELTO_PLAIN=abc\n"
      "export VELTO_EXPORTED=\"quoted value\"\n"
      "VELTO_COMMENTED=x # note\n";
  const std::vector<std::string> others = {"LD_PRELOAD",  "LD_LIBRARY_PATH", "GIO_EXTRA_MODULES", "HTTPS_PROXY",
                                           "GTK_MODULES", "velto_lower",     "XVELTO_INNER",      "VELTO_"};
  std::vector<std::string> names = others;
  names.insert(names.end(), {"VELTO_PLAIN", "VELTO_EXPORTED", "VELTO_COMMENTED"});
  EXPECT_EQ(load(text, names), 3);
  for (const auto& name : others) EXPECT_EQ(env(name.c_str()), std::nullopt) << name;
  EXPECT_EQ(env("VELTO_PLAIN"), "abc");
  EXPECT_EQ(env("VELTO_EXPORTED"), "quoted value");
  EXPECT_EQ(env("VELTO_COMMENTED"), "x");
}

TEST_F(DotenvFile, PathAndSetVariablesAreKept) {
  const auto path_before = env("PATH");
  ::setenv("VELTO_ALREADY", "from the environment", 1);
  // Registered by hand for clean-up, because load() gets an empty list here: naming the variable
  // there would unset it before the file is read.
  touched_.push_back("VELTO_ALREADY");
  EXPECT_EQ(load("PATH=/tmp/evil\nVELTO_ALREADY=from the file\n", {}), 0);
  EXPECT_EQ(env("PATH"), path_before);
  EXPECT_EQ(env("VELTO_ALREADY"), "from the environment");
}

// Even the parent directory is absent, and the result is still a count of 0 rather than an error.
TEST_F(DotenvFile, MissingFileSetsNothing) {
  EXPECT_EQ(load_dotenv((path_.parent_path() / "velto-no-such-dir" / ".env").string()), 0);
}

}  // namespace
}  // namespace velto::posix
