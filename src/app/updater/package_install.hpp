#pragma once
// Installs an update package over the program's install tree.
//
// A package is a tar archive (gzip, xz, zstd or bzip2 compressed) of a whole
// install tree: paths relative to the tree's root, holding at least the
// program's executable and "velto-install.json", a small JSON object naming
// the product ("identifier") and the tree's "version". The tree is unpacked
// into a new directory beside the installed one, checked, and then swapped
// with the installed tree in one rename; the old tree is removed only after
// the swap succeeded. When anything fails before the swap, the new directory
// is removed and the installed tree is left exactly as it was.
//
// Packages are refused when an entry has an absolute path or "..", is not a
// file, directory or link, or is a link whose target lies outside the tree,
// and when they exceed the size, entry-count, path-length or nesting bounds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velto::updater {

inline constexpr std::string_view kInstallMarkerFile = "velto-install.json";

struct InstallTarget {
  std::filesystem::path root;        // the installed tree
  std::filesystem::path executable;  // the program, relative to root (e.g. "bin/velto")

  std::filesystem::path executable_path() const { return root / executable; }
};

// Whether `tree` holds a velto-install.json naming this product: the mark of a
// tree the updater may replace. The error says why not.
std::expected<void, std::string> check_install_marker(const std::filesystem::path& tree);

// The install tree of an executable that lives in "<root>/bin/".
std::expected<InstallTarget, std::string> install_target_for(const std::filesystem::path& executable);

struct InstallLimits {
  std::uint64_t max_unpacked_bytes = std::uint64_t{2} << 30;
  std::size_t max_entries = 100'000;
  std::size_t max_path_length = 1024;
  std::size_t max_depth = 32;
};

// Unpacks, checks and switches over. The package must hold `expected_version`.
std::expected<void, std::string> install_package(std::span<const unsigned char> package, const InstallTarget& target,
                                                 std::string_view expected_version, const InstallLimits& limits = {});

}  // namespace velto::updater
