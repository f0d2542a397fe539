#pragma once
// The background updater: asks the update manifest whether a newer release
// exists, downloads and verifies it, keeps it in memory as the pending update
// and announces it; install_update installs it and restarts the program.
//
// Everything the outside world provides is injectable: the manifest address,
// the trusted public key, the running version, the platform keys, where the
// program is installed, how lines are logged, how "update-ready" is announced
// and how the program restarts.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/updater/install_kind.hpp"
#include "app/updater/package_install.hpp"

namespace velto::updater {

// The keys this build looks up in the manifest's platform table, in order.
std::vector<std::string> default_platform_keys();

// The bundle type of this build's packages: a compressed archive of the install tree.
inline constexpr std::string_view kLinuxBundleType = "tarball";

struct UpdaterConfig {
  std::string manifest_url;
  std::string public_key;       // base64 text of a minisign public-key file
  std::string current_version;  // the running version, e.g. "0.2.2"
  std::vector<std::string> platform_keys = default_platform_keys();
  // Where the running program is installed; asked only when installing.
  std::function<std::expected<InstallTarget, std::string>()> install_target;
  // How it was installed: only a user tree downloads and installs releases;
  // otherwise a newer release is announced and install_update says how to get it.
  InstallKind install_kind = InstallKind::UserTree;
  std::string install_description;  // logged once when the update loop starts (may be empty)

  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_package_bytes = std::size_t{512} << 20;
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_timeout{60};
  InstallLimits install_limits;
};

// The build's own values: manifest URL, public key and version from the
// build configuration, the install tree and install kind of the running executable.
UpdaterConfig build_updater_config();

struct UpdaterHooks {
  std::function<void(std::string_view line)> out;  // progress lines (standard output)
  std::function<void(std::string_view line)> err;  // failures (standard error)
  // Emits "update-ready" with the version; an error text when that failed.
  std::function<std::expected<void, std::string>(const std::string& version)> announce;
  // Starts the newly installed program in place of this one.
  std::function<void(const std::filesystem::path& new_executable)> restart;
};

// Hooks that print to standard output and error; announce and restart are
// left for the caller.
UpdaterHooks console_hooks();

// What a check found in the manifest.
struct Release {
  std::string current_version;
  std::string version;  // without a leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::string platform_key;  // empty for a single-platform manifest
};

struct PendingUpdate {
  Release update;
  std::vector<unsigned char> bytes;  // the package, verified against update.signature; empty
                                     // when this install kind does not download releases
};

class Updater {
 public:
  Updater(UpdaterConfig config, UpdaterHooks hooks);

  // One check: manifest, version comparison, download, verification, the
  // pending slot and the announcement, with their log lines.
  std::expected<void, std::string> check_for_updates();

  // Takes the pending update, installs it and restarts. Errors: "No pending
  // update", or the installer's text (the update is dropped then). Outside a
  // user tree it installs nothing and answers how to update instead.
  std::expected<void, std::string> install_update();

  // The release waiting for install_update, if any.
  std::optional<Release> pending_release() const;

  InstallKind install_kind() const { return config_.install_kind; }
  const std::string& install_description() const { return config_.install_description; }

 private:
  std::optional<std::string> remote_version_text();
  void announce(const std::string& version);
  std::expected<void, std::string> announce_only(Release release);
  std::string how_to_update(const std::string& version) const;

  UpdaterConfig config_;
  UpdaterHooks hooks_;
  mutable std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
};

}  // namespace velto::updater
