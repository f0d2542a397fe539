/*
 * Turns start at login on and off by writing, reading and removing one desktop entry below the
 * configuration directory. The file is the only state, so a change made by a desktop settings tool
 * shows at the next autostart_is_enabled().
 */
#include "platform/linux/gtk/autostart.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace velto::linux_shell {
namespace fs = std::filesystem;

fs::path autostart_entry_path(const fs::path& config_dir) { return config_dir / "autostart" / "velto.desktop"; }

// An argument with a space, such as /opt/my app/velto, comes out in double quotes; a$b% becomes
// "a\$b%%". An empty argument becomes "", as it would vanish otherwise.
std::string desktop_exec_quote(const std::string& argument) {
  // Reserved characters force quoting; inside quotes ", `, $ and \ are escaped,
  // and % is doubled as a field-code escape.
  const bool needs_quotes = argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos || argument.empty();
  std::string out;
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  return needs_quotes ? "\"" + out + "\"" : out;
}

std::expected<bool, std::string> autostart_is_enabled(const fs::path& config_dir) {
  const fs::path path = autostart_entry_path(config_dir);
  std::error_code ec;
  // A missing entry means not enabled, while one that exists but cannot be opened is an error.
  if (!fs::exists(path, ec)) return false;
  std::ifstream in(path);
  if (!in) return std::unexpected("Failed to read autostart entry: cannot open " + path.string());
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> autostart_enable(const fs::path& config_dir, const fs::path& executable) {
  const fs::path path = autostart_entry_path(config_dir);
  std::error_code ec;
  // Directories that already exist are no error here.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected("Failed to enable autostart: " + ec.message());
  std::ostringstream text;
  // The whole entry is written anew, so a Hidden=true left by a settings tool goes away.
  text << "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=Velto\n"
          "Comment=Translate and rewrite the text you are typing\n"
          "Exec="
       << desktop_exec_quote(executable.string())
       << "\n"
          "Icon=velto\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
  // The temporary file lies beside the entry, so the rename stays on one file system and replaces
  // the old entry in one step. The inner block closes the stream before that.
  const fs::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text.str();
    if (!out) return std::unexpected("Failed to enable autostart: cannot write " + tmp.string());
  }
  fs::rename(tmp, path, ec);
  if (ec) return std::unexpected("Failed to enable autostart: " + ec.message());
  return {};
}

std::expected<void, std::string> autostart_disable(const fs::path& config_dir) {
  std::error_code ec;
  // Removing a missing file sets no error, so disabling twice succeeds.
  fs::remove(autostart_entry_path(config_dir), ec);
  if (ec) return std::unexpected("Failed to disable autostart: " + ec.message());
  return {};
}

}  // namespace velto::linux_shell
