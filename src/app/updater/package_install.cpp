/*
 * Turns an archive held in memory into a checked tree on disk and swaps it with the installed one.
 * install_package sets the order: read_marker accepts the installed tree, unpack fills a staging
 * directory, check_links and check_new_tree inspect the result, and posix::exchange_paths switches
 * the two. Checks on an entry's name and link text run before that entry is written, while checks
 * that follow links on disk need the complete tree and come after. Errors travel back as text, and
 * a Staging object removes whatever lies under the staging name when install_package returns.
 */
#include "app/updater/package_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <nlohmann/json.hpp>
#include <system_error>

#include "app/updater/semver.hpp"
#include "posix/updater_files.hpp"
#include "velto/build_config.hpp"

namespace velto::updater {
namespace fs = std::filesystem;
namespace {

// The marker is read into memory whole, so its size is bounded first, at 65536 bytes, for the
// installed tree and the package alike.
constexpr std::uintmax_t kMaxMarkerBytes = 64 * 1024;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// libarchive gives a null text when it has recorded no error, and a std::string must not be built
// from null.
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown archive error";
}

// An entry path made relative and plain: "./bin//velto" -> "bin/velto".
// Refuses absolute paths and "..". The tree's root itself gives an empty path.
std::expected<fs::path, std::string> entry_path(std::string_view raw, const InstallLimits& limits) {
  if (raw.empty()) return std::unexpected(std::string("an entry has an empty path"));
  if (raw.size() > limits.max_path_length)
    return std::unexpected("an entry's path is longer than " + std::to_string(limits.max_path_length) + " bytes");
  if (raw.find('\0') != std::string_view::npos) return std::unexpected(std::string("an entry's path holds a NUL"));
  if (raw.front() == '/') return std::unexpected("absolute path " + std::string(raw));
  fs::path result;
  std::size_t depth = 0;
  // Iterating splits at slashes and yields an empty last part for a trailing one, so "bin/" and
  // "./bin" both come out as "bin". Skipped parts do not count towards the depth.
  for (const auto& part : fs::path(raw)) {
    const auto& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected("path with \"..\": " + std::string(raw));
    result /= part;
    // With the default limit of 32, the 33rd real component is refused.
    if (++depth > limits.max_depth)
      return std::unexpected("path nested deeper than " + std::to_string(limits.max_depth) +
                             " levels: " + std::string(raw.substr(0, 200)));
  }
  return result;
}

// Compares whole components, not characters: "/opt/velto-old" is not inside "/opt/velto", though
// the text is a prefix. A path equal to the root counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A link's target, read from the link's own directory, must stay in the tree.
std::expected<void, std::string> check_link_target(const fs::path& link, std::string_view target) {
  if (target.empty()) return std::unexpected("link " + link.string() + " has an empty target");
  if (target.front() == '/')
    return std::unexpected("link " + link.string() + " points to an absolute path: " + std::string(target));
  // This works on the text alone, before the link exists. For the link "bin/a", the target
  // "../lib/x" becomes "lib/x" and passes, while "../../x" becomes "../x" and is refused.
  // Normalizing moves every ".." that climbs out of the tree to the front, so the first component
  // decides. Links that pass through other links are left to check_links.
  const fs::path resolved = (link.parent_path() / fs::path(target)).lexically_normal();
  if (resolved.empty()) return {};
  if (*resolved.begin() == "..")
    return std::unexpected("link " + link.string() + " points outside the tree: " + std::string(target));
  return {};
}

// Owns the staging directory by name, not by content: after the swap the same name holds the old
// tree, and the destructor removes that instead. Copying is disabled because two owners would
// delete the same path.
class Staging {
 public:
  explicit Staging(fs::path path) : path_(std::move(path)) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() {
    if (!path_.empty()) {
      // The error_code overload keeps a failed removal from throwing out of a destructor;
      // leftovers then stay on disk without being reported.
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Twelve hexadecimal digits, each from the low four bits of one random draw. Uniqueness is not
// assumed: install_package fails if the directory already exists.
std::string random_suffix() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 12; ++i) text += kHex[random() & 0xF];
  return text;
}

// Streams entries from the reader to the disk writer, rewriting each path to lie under the
// destination. On failure it returns at once and leaves a partial tree, which the caller has to
// remove.
std::expected<void, std::string> unpack(std::span<const unsigned char> package, const fs::path& destination,
                                        const InstallLimits& limits) {
  ReadArchive in(archive_read_new(), &archive_read_free);
  WriteArchive out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return std::unexpected(std::string("cannot start unpacking"));
  // Only built-in decompressors: archive_read_support_filter_all would also
  // run external programs for some formats.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_filter_xz(in.get());
  archive_read_support_filter_zstd(in.get());
  archive_read_support_filter_bzip2(in.get());
  archive_read_support_format_tar(in.get());
  // SECURE_SYMLINKS refuses to write through a link that an earlier entry created, and
  // SECURE_NODOTDOT repeats the ".." check of entry_path. The flag against absolute paths cannot
  // be added, since the paths handed to the writer begin with the absolute destination.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return std::unexpected("not a package archive: " + archive_error(in.get()));

  std::uint64_t unpacked = 0;
  std::size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // libarchive's status codes get lower as they get worse, so "below ARCHIVE_WARN" means a real
    // failure and a mere warning lets the loop go on. The same test is used for the writer below.
    if (status < ARCHIVE_WARN) return std::unexpected("broken package archive: " + archive_error(in.get()));
    if (++entries > limits.max_entries)
      return std::unexpected("more than " + std::to_string(limits.max_entries) + " entries");

    const char* raw_path = archive_entry_pathname(entry);
    // A missing name becomes an empty one, which entry_path refuses.
    auto relative = entry_path(raw_path != nullptr ? raw_path : "", limits);
    if (!relative) return std::unexpected(relative.error());
    const auto type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);

    // Archives made from "." carry a "./" entry, which entry_path turns into an empty path. Only a
    // directory may stand there, and its mode is not applied.
    if (relative->empty()) {
      if (type != AE_IFDIR || hardlink != nullptr)
        return std::unexpected(std::string("an entry other than a directory stands for the tree's root"));
      continue;  // the root is the destination itself
    }
    if (hardlink != nullptr) {
      // A hard link names its target from the tree's root, not from the link's directory, so it
      // goes through entry_path like any entry.
      auto link_target = entry_path(hardlink, limits);
      if (!link_target) return std::unexpected("hard link " + relative->string() + ": " + link_target.error());
      if (link_target->empty()) return std::unexpected("hard link " + relative->string() + " points to the root");
      // Without the prefix the writer would look for the target relative to the process's working
      // directory.
      archive_entry_set_hardlink(entry, (destination / *link_target).c_str());
    } else if (type == AE_IFLNK) {
      // A symbolic link's target is checked but not rewritten: being relative, it still holds
      // after the staging directory takes the installed tree's name.
      const char* target = archive_entry_symlink(entry);
      if (auto ok = check_link_target(*relative, target != nullptr ? target : ""); !ok)
        return std::unexpected(ok.error());
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected("entry " + relative->string() + " is neither a file, a directory nor a link");
    }
    // No set-id bits and nothing writable by others; the owner may always
    // read, write and (for directories) enter what it installed.
    const auto perm = archive_entry_perm(entry) & 0755;
    archive_entry_set_perm(entry, type == AE_IFDIR ? (perm | 0700) : (perm | 0600));
    archive_entry_set_pathname(entry, (destination / *relative).c_str());

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return std::unexpected("cannot unpack " + relative->string() + ": " + archive_error(out.get()));
    if (type == AE_IFREG) {
      while (true) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
          return std::unexpected("broken package archive at " + relative->string() + ": " + archive_error(in.get()));
        // The total runs over all entries and counts bytes as they come out of the decompressor,
        // not sizes claimed in headers. It is tested before the write, so the block that crosses
        // the limit never reaches the disk.
        unpacked += size;
        if (unpacked > limits.max_unpacked_bytes)
          return std::unexpected("unpacks to more than " + std::to_string(limits.max_unpacked_bytes) + " bytes");
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return std::unexpected("cannot write " + relative->string() + ": " + archive_error(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      return std::unexpected("cannot finish " + relative->string() + ": " + archive_error(out.get()));
  }
  // libarchive puts off some directory modes and times until close, so the tree is not final, and
  // must not be checked, before this succeeds.
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    return std::unexpected("cannot finish unpacking: " + archive_error(out.get()));
  return {};
}

// After unpacking, every link must resolve, through the links it passes,
// to a place inside the tree.
std::expected<void, std::string> check_links(const fs::path& tree) {
  std::error_code error;
  // Resolved link paths are compared with this one by component, so it must be canonical too.
  const fs::path base = fs::canonical(tree, error);
  if (error) return std::unexpected("cannot read the unpacked tree: " + error.message());
  // The iterator does not descend through links to directories by default, so each link is tested
  // itself and a link cycle cannot trap the walk.
  for (auto it = fs::recursive_directory_iterator(tree, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path resolved = fs::weakly_canonical(it->path(), error);
    const auto name = it->path().lexically_relative(tree).string();
    if (error) return std::unexpected("link " + name + " cannot be resolved: " + error.message());
    if (!inside(resolved, base)) return std::unexpected("link " + name + " points outside the tree");
  }
  if (error) return std::unexpected("cannot read the unpacked tree: " + error.message());
  return {};
}

// The marker file: which product and version a tree holds.
std::expected<nlohmann::json, std::string> read_marker(const fs::path& tree) {
  const fs::path path = tree / kInstallMarkerFile;
  std::error_code error;
  // symlink_status does not follow links, so a marker that is itself a link is refused, even if it
  // leads to a regular file.
  const auto status = fs::symlink_status(path, error);
  if (error || !fs::is_regular_file(status)) return std::unexpected(std::string(kInstallMarkerFile) + " is missing");
  // On failure file_size returns the largest possible value, so the comparison already refuses it.
  if (fs::file_size(path, error) > kMaxMarkerBytes || error)
    return std::unexpected(std::string(kInstallMarkerFile) + " is too large");
  std::ifstream file(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The last argument turns exceptions off: bad JSON, including an empty text, gives a discarded
  // value that the next test catches.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("identifier") || !json["identifier"].is_string() ||
      !json.contains("version") || !json["version"].is_string())
    return std::unexpected(std::string(kInstallMarkerFile) + " is malformed");
  if (json["identifier"].get<std::string>() != build_config::kIdentifier)
    return std::unexpected(std::string(kInstallMarkerFile) +
                           " names another product: " + json["identifier"].get<std::string>());
  return json;
}

// Runs after check_links, because the executable may be a link and fs::status follows it.
std::expected<void, std::string> check_new_tree(const fs::path& tree, const InstallTarget& target,
                                                std::string_view expected_version) {
  auto marker = read_marker(tree);
  if (!marker) return std::unexpected("the package's " + marker.error());
  const auto version_text = (*marker)["version"].get<std::string>();
  const auto version = parse_semver(version_text);
  const auto expected = parse_semver(expected_version);
  // Versions are compared by precedence, not as text, so a marker with "1.2.0+5" satisfies an
  // expected "v1.2.0".
  if (!version || !expected || compare(*version, *expected) != 0)
    return std::unexpected("the package holds version " + version_text + ", not " + std::string(expected_version));
  std::error_code error;
  const auto status = fs::status(tree / target.executable, error);
  if (error || !fs::is_regular_file(status) || (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return std::unexpected("the package has no executable " + target.executable.string());
  return {};
}

}  // namespace

std::expected<void, std::string> check_install_marker(const fs::path& tree) {
  if (auto marker = read_marker(tree); !marker) return std::unexpected(marker.error());
  return {};
}

// Works on the path's text without touching the disk: "/opt/velto/bin/velto" gives the root
// "/opt/velto" and the executable "bin/velto". A relative path is refused, so callers must pass an
// absolute one.
std::expected<InstallTarget, std::string> install_target_for(const fs::path& executable) {
  const fs::path absolute = executable.lexically_normal();
  if (!absolute.is_absolute() || absolute.parent_path().filename() != "bin")
    return std::unexpected("Failed to find the install tree: " + executable.string() +
                           " is not in the bin folder of an installed tree");
  return InstallTarget{absolute.parent_path().parent_path(), fs::path("bin") / absolute.filename()};
}

std::expected<void, std::string> install_package(std::span<const unsigned char> package, const InstallTarget& target,
                                                 std::string_view expected_version, const InstallLimits& limits) {
  auto fail = [](const std::string& why) { return std::unexpected("Failed to install update: " + why); };
  std::error_code error;
  // Resolving links first means the real directory is swapped, not a link that leads to it, and
  // that staging lands beside the real directory.
  const fs::path root = fs::canonical(target.root, error);
  if (error) return fail("cannot find the installed tree " + target.root.string() + ": " + error.message());
  if (!fs::is_directory(root)) return fail(root.string() + " is not a directory");
  // Only a tree this program installed is ever replaced.
  if (auto marker = read_marker(root); !marker)
    return fail(root.string() + " is not an installed tree: " + marker.error());

  // For "/opt/velto" this gives "/opt/.velto.update-" and twelve digits. A sibling normally shares
  // the root's file system, which a rename needs.
  const fs::path staging_path = root.parent_path() / ("." + root.filename().string() + ".update-" + random_suffix());
  // create_directory returns false without an error when the directory already exists; that counts
  // as failure, so nothing is unpacked into a foreign directory.
  if (!fs::create_directory(staging_path, error) || error)
    return fail("cannot create " + staging_path.string() + ": " + (error ? error.message() : "it exists"));
  // Created only once the directory is known to be ours, since its destructor deletes the path.
  Staging guard(staging_path);

  if (auto unpacked = unpack(package, staging_path, limits); !unpacked) return fail(unpacked.error());
  if (auto links = check_links(staging_path); !links) return fail(links.error());
  if (auto checked = check_new_tree(staging_path, target, expected_version); !checked) return fail(checked.error());
  // The tree is installed as one: permissions of the root follow the old one.
  fs::permissions(staging_path, fs::status(root).permissions(), error);
  error.clear();

  // Up to here the installed tree has only been read. If the exchange fails, the guard removes the
  // new tree.
  if (auto switched = posix::exchange_paths(staging_path, root); !switched) return fail(switched.error());
  // The staging name now holds the old tree; the guard removes it.
  return {};
}

}  // namespace velto::updater
