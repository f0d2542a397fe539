#pragma once
// Points the settings store at a fresh temporary data directory for the
// lifetime of the object, and empties the settings cache on both ends.
#include <filesystem>
#include <string>

namespace velto::testing {

class TempDataHome {
 public:
  TempDataHome();
  ~TempDataHome();
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // <root>/com.tryvelto.velto/settings.json
  std::filesystem::path settings_file() const;
  void write_settings_file(const std::string& text) const;
  std::string read_settings_file() const;

 private:
  std::filesystem::path root_;
};

}  // namespace velto::testing
