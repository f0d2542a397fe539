#pragma once
// Start at login through an XDG autostart entry: CONFIG/autostart/velto.desktop.
#include <expected>
#include <filesystem>
#include <string>

namespace velto::linux_shell {

std::filesystem::path autostart_entry_path(const std::filesystem::path& config_dir);
// Enabled when the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false, as desktop settings tools write it).
std::expected<bool, std::string> autostart_is_enabled(const std::filesystem::path& config_dir);
std::expected<void, std::string> autostart_enable(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& executable);
std::expected<void, std::string> autostart_disable(const std::filesystem::path& config_dir);

// Quotes one argument for the Exec key of a desktop entry.
std::string desktop_exec_quote(const std::string& argument);

}  // namespace velto::linux_shell
