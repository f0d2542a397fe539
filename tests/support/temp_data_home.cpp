/*
 * Gives a test a directory of its own and leads the program there through two environment
 * variables. They hold for the whole process, so of two such objects the later one's paths count.
 */
#include "support/temp_data_home.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velto::testing {

TempDataHome::TempDataHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velto-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  ::setenv("VELTO_SYSTEM_CONFIG", system_file().c_str(), 1);
}

TempDataHome::~TempDataHome() {
  std::error_code ignored;
  // Owner rights come back first, since a test may have made the directory read-only and its
  // entries could not be removed. The error codes keep the destructor from throwing.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path TempDataHome::settings_file() const { return root_ / "com.tryvelto.velto" / "settings.json"; }

void TempDataHome::write_settings_file(const std::string& text) const {
  std::filesystem::create_directories(settings_file().parent_path());
  std::ofstream(settings_file(), std::ios::binary) << text;
}

std::filesystem::path TempDataHome::secrets_file() const { return root_ / "com.tryvelto.velto" / "secrets.json"; }

std::filesystem::path TempDataHome::system_file() const { return root_ / "etc" / "velto.json"; }

void TempDataHome::write_system_file(const std::string& text) const {
  std::filesystem::create_directories(system_file().parent_path());
  std::ofstream(system_file(), std::ios::binary) << text;
}

std::string TempDataHome::read_settings_file() const {
  std::ifstream in(settings_file(), std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace velto::testing
