/*
 * Builds the updater's configuration and runs its check and install steps. A check validates the
 * configured key and version, fetches the manifest and compares versions. For a newer release it
 * either downloads and verifies the package or, outside a user tree, just announces it. Both paths
 * end in one pending slot guarded by pending_mutex_, which an install later empties. The lock is
 * held just to read or change that slot, not during network work, installation or hook calls.
 * Errors travel back as text, while progress goes through the hooks.
 */
#include "app/updater/updater.hpp"

#include <iostream>

#include "app/updater/http_fetch.hpp"
#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/semver.hpp"
#include "posix/updater_files.hpp"
#include "velto/build_config.hpp"

namespace velto::updater {

// The more specific key, with the bundle type, comes first and the plain platform key second: on
// 64-bit x86 Linux that is "linux-x86_64-tarball", then "linux-x86_64". A platform without a
// branch here gets an empty list.
std::vector<std::string> default_platform_keys() {
#if defined(__APPLE__) && defined(__aarch64__)
  return {"darwin-aarch64-app", "darwin-aarch64"};
#elif defined(__linux__) && defined(__x86_64__)
  return {"linux-x86_64-" + std::string(kLinuxBundleType), "linux-x86_64"};
#elif defined(__linux__) && defined(__aarch64__)
  return {"linux-aarch64-" + std::string(kLinuxBundleType), "linux-aarch64"};
#else
  return {};
#endif
}

UpdaterConfig build_updater_config() {
  UpdaterConfig config;
  config.manifest_url = std::string(build_config::kUpdateManifestUrl);
  config.public_key = std::string(build_config::kUpdaterPubkey);
  config.current_version = std::string(build_config::kVersion);
  // The install kind is settled once, here, and check_for_updates and install_update both branch
  // on it later.
  if (auto executable = posix::current_executable()) {
    const auto facts = read_install_facts(*executable);
    config.install_kind = decide_install_kind(facts);
    config.install_description = describe_install(config.install_kind, facts.executable);
  } else {
    // Without an executable path the kind cannot be decided, so the copy counts as unmanaged:
    // releases are announced but not downloaded, and the reason travels in the description.
    config.install_kind = InstallKind::Unmanaged;
    config.install_description = "[updater] Cannot tell where this program is installed: " + executable.error();
  }
  // The executable is looked up again when the function is called, so a failure here surfaces as
  // an install error rather than stopping the configuration from being built.
  config.install_target = []() -> std::expected<InstallTarget, std::string> {
    auto executable = posix::current_executable();
    if (!executable) return std::unexpected("Failed to install update: " + executable.error());
    auto target = install_target_for(*executable);
    if (!target) return std::unexpected("Failed to install update: " + target.error());
    return target;
  };
  return config;
}

UpdaterHooks console_hooks() {
  UpdaterHooks hooks;
  // The newline is joined to the line first so that both go out in one insertion, and the flush
  // shows the line at once even when output is buffered.
  hooks.out = [](std::string_view line) { std::cout << (std::string(line) + "\n") << std::flush; };
  hooks.err = [](std::string_view line) { std::cerr << (std::string(line) + "\n") << std::flush; };
  return hooks;
}

Updater::Updater(UpdaterConfig config, UpdaterHooks hooks) : config_(std::move(config)), hooks_(std::move(hooks)) {
  // Calling an empty std::function throws, so missing line hooks become no-ops and the other
  // methods call out and err without a test. The announce and restart hooks may stay empty; they
  // are tested where they are used.
  if (!hooks_.out) hooks_.out = [](std::string_view) {};
  if (!hooks_.err) hooks_.err = [](std::string_view) {};
}

// Copies the release details under the lock and leaves the package bytes behind, so the answer
// stays valid after the slot changes.
std::optional<Release> Updater::pending_release() const {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return pending_->update;
}

std::expected<void, std::string> Updater::check_for_updates() {
  const std::string& current = config_.current_version;
  hooks_.out("[updater] Checking for updates... (local: v" + current + ")");

  // The updater as configured: a key that verifies and a version to compare with.
  auto key = parse_minisign_public_key(config_.public_key);
  if (!key) return std::unexpected("Invalid updater configuration: " + key.error());
  auto running = parse_semver(current);
  if (!running) return std::unexpected("Invalid updater configuration: " + running.error());
  if (config_.manifest_url.empty())
    return std::unexpected(std::string("Invalid updater configuration: no update manifest URL"));

  FetchOptions manifest_fetch;
  manifest_fetch.max_bytes = config_.max_manifest_bytes;
  manifest_fetch.connect_timeout = config_.connect_timeout;
  manifest_fetch.stall_timeout = config_.stall_timeout;
  auto answer = http_get(config_.manifest_url, manifest_fetch);
  if (!answer) return std::unexpected("Failed to fetch the update manifest: " + answer.error().message);

  std::optional<ManifestRelease> newer;
  // Status 204 means no release is published: there is no body to parse, newer stays empty and the
  // check ends as "no update". Any other status outside 200 to 299 is an error.
  if (answer->status != 204) {
    if (answer->status < 200 || answer->status > 299)
      return std::unexpected("Failed to fetch the update manifest: HTTP status " + std::to_string(answer->status));
    const std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
    auto manifest = parse_manifest(body, config_.platform_keys);
    if (!manifest) return std::unexpected(manifest.error());
    // Only a strictly higher version counts. With 0.2.2 running, 0.2.3 fills newer, while 0.2.2 or
    // 0.2.1 leaves it empty, so a manifest naming an older release cannot cause a downgrade.
    if (compare(manifest->version, *running) > 0) newer = std::move(*manifest);
  }

  if (!newer) {
    const auto remote = remote_version_text();
    hooks_.out("[updater] No update available (local: v" + current + ", " +
               (remote ? "remote: v" + *remote : std::string("no remote version")) + ")");
    // Having nothing newer is a success, and a pending update from an earlier check stays in the
    // slot.
    return {};
  }

  Release release{current,    newer->version.to_string(), newer->notes,       newer->pub_date,
                  newer->url, newer->signature,           newer->platform_key};
  hooks_.out("Update available: " + current + " -> " + release.version);
  if (config_.install_kind != InstallKind::UserTree) return announce_only(std::move(release));

  std::uint64_t received = 0;
  FetchOptions package_fetch;
  package_fetch.max_bytes = config_.max_package_bytes;
  package_fetch.connect_timeout = config_.connect_timeout;
  package_fetch.stall_timeout = config_.stall_timeout;
  // Runs during http_get below, which is why it can refer to the local counter. Pieces of 1000 and
  // 500 bytes with 4000 announced log "downloaded 1000 from 4000", then "downloaded 1500 from
  // 4000"; without an announced size the total reads "unknown".
  package_fetch.on_piece = [&](std::size_t piece, std::optional<std::uint64_t> announced) {
    received += piece;
    hooks_.out("downloaded " + std::to_string(received) + " from " +
               (announced ? std::to_string(*announced) : std::string("unknown")));
  };
  auto package = http_get(release.url, package_fetch);
  if (!package) return std::unexpected("Failed to download the update: " + package.error().message);
  if (package->status < 200 || package->status > 299)
    return std::unexpected("Failed to download the update: HTTP status " + std::to_string(package->status));
  hooks_.out("download finished");

  // The signature must match the complete package before it may enter the pending slot, because
  // install_update does not verify again. A failure up to here returns with the slot unchanged.
  auto signature = parse_minisign_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  if (auto verified = verify_minisign(*key, *signature, package->body); !verified)
    return std::unexpected(verified.error());

  {
    // The slot is filled before the announcement, so a listener that reacts at once finds the
    // update. The block ends the lock first: the mutex is not recursive, and an announce hook that
    // asked for pending_release would otherwise deadlock.
    std::lock_guard lock(pending_mutex_);
    pending_ = PendingUpdate{release, std::move(package->body)};
  }

  announce(release.version);
  hooks_.out("[updater] Update v" + release.version + " downloaded and ready to install");
  return {};
}

// A failed or missing announcement is logged and not returned: the update is already pending and
// can still be installed, so the check itself counts as successful.
void Updater::announce(const std::string& version) {
  auto announced = hooks_.announce ? hooks_.announce(version)
                                   : std::expected<void, std::string>(std::unexpected("no event channel"));
  if (announced)
    hooks_.out("[updater] Emitted 'update-ready' event for v" + version);
  else
    hooks_.err("[updater] Failed to emit 'update-ready': " + announced.error());
}

// Outside a user tree the release is only made known: the package manager (or
// whoever put this copy here) installs it, so nothing is downloaded.
std::expected<void, std::string> Updater::announce_only(Release release) {
  // Copied out because release is moved into the slot before the version is used again.
  const std::string version = release.version;
  {
    std::lock_guard lock(pending_mutex_);
    // The bytes stay empty. install_update refuses to install for these install kinds before it
    // would reach them.
    pending_ = PendingUpdate{std::move(release), {}};
  }
  announce(version);
  hooks_.out("[updater] Update v" + version + " is available; " +
             (config_.install_kind == InstallKind::PackageManager ? "install it through the package manager"
                                                                  : "this copy cannot install it itself"));
  return {};
}

std::string Updater::how_to_update(const std::string& version) const {
  if (config_.install_kind == InstallKind::PackageManager)
    return "Velto was installed by the package manager: update to v" + version +
           " through it (for example: sudo apt update && sudo apt upgrade)";
  return "This copy of Velto is not an installed tree that can replace itself: install v" + version +
         " the way this copy was installed";
}

// The manifest read once more, only to log what version it names; nullopt
// when the host answers that no release is published (204).
std::optional<std::string> Updater::remote_version_text() {
  FetchOptions fetch;
  fetch.max_bytes = config_.max_manifest_bytes;
  fetch.connect_timeout = config_.connect_timeout;
  fetch.stall_timeout = config_.stall_timeout;
  auto answer = http_get(config_.manifest_url, fetch);
  // A transfer that broke off inside the body is reported as "parse error", other transport
  // failures as "fetch error". These texts end up in the log line and do not make the check fail.
  if (!answer) return answer.error().while_reading_body ? "parse error" : "fetch error";
  if (answer->status == 204) return std::nullopt;
  const std::string_view body(reinterpret_cast<const char*>(answer->body.data()), answer->body.size());
  auto document = parse_bounded_json(body);
  if (!document) return "parse error";
  // Reads just the version field, without the platform lookup of parse_manifest. The text is
  // returned as written, and a missing or non-string version gives "unknown".
  if (document->is_object()) {
    if (const auto it = document->find("version"); it != document->end() && it->is_string())
      return it->get<std::string>();
  }
  return "unknown";
}

std::expected<void, std::string> Updater::install_update() {
  std::optional<PendingUpdate> taken;
  {
    std::lock_guard lock(pending_mutex_);
    // Files this program does not own stay as they are; the release stays announced.
    if (pending_ && config_.install_kind != InstallKind::UserTree)
      return std::unexpected(how_to_update(pending_->update.version));
    // Swapping with an empty optional claims the update under the lock, so of two simultaneous
    // calls one installs and the other gets "No pending update". From here on a failure drops the
    // update, and a later check has to fetch it again.
    taken.swap(pending_);
  }
  if (!taken) return std::unexpected(std::string("No pending update"));
  if (!config_.install_target) return std::unexpected(std::string("Failed to install update: no install location"));
  auto target = config_.install_target();
  if (!target) return std::unexpected(target.error());
  if (auto installed = install_package(taken->bytes, *target, taken->update.version, config_.install_limits);
      !installed)
    return std::unexpected(installed.error());
  taken.reset();  // the package's memory is not needed past this point
  // Reached only after a successful install. Without a restart hook the new version is in place
  // but this process keeps running the old one.
  if (hooks_.restart) hooks_.restart(target->executable_path());
  return {};
}

}  // namespace velto::updater
