#pragma once
// Points the settings store at a fresh temporary data directory for the
// lifetime of the object, and the administrator's service file
// ($VELTO_SYSTEM_CONFIG) at a path inside it that does not exist until a test
// writes it, so the machine's own /etc/velto/velto.json plays no part.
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
  // <root>/com.tryvelto.velto/secrets.json
  std::filesystem::path secrets_file() const;
  // <root>/etc/velto.json, what $VELTO_SYSTEM_CONFIG names
  std::filesystem::path system_file() const;
  void write_system_file(const std::string& text) const;

 private:
  std::filesystem::path root_;
};

}  // namespace velto::testing
