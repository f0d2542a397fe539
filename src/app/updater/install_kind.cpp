/*
 * Classifies an installation in two steps: read_install_facts touches the file system, and
 * decide_install_kind judges the resulting facts by path alone, so the decision can be exercised
 * without any files. The paths are compared as given, so the executable should already be absolute
 * with its links resolved.
 */
#include "app/updater/install_kind.hpp"

#include <system_error>

#include "app/updater/package_install.hpp"

namespace velto::updater {
namespace fs = std::filesystem;
namespace {

// Compares whole path components, not characters: "/usr/bin/velto" lies under "/usr", while
// "/usrdata/velto" does not.
bool starts_with(const fs::path& path, const fs::path& prefix) {
  auto p = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

// /usr outside /usr/local is written by the package manager alone.
bool in_system_folder(const fs::path& executable) {
  return starts_with(executable, "/usr") && !starts_with(executable, "/usr/local");
}

// Folders shared with everything else installed there: swapping one of them
// for a release tree would take the rest with it.
bool shared_prefix(const fs::path& root) { return root == "/" || root == "/usr" || root == "/usr/local"; }

}  // namespace

std::string_view install_kind_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::UserTree: return "user-tree";
    case InstallKind::PackageManager: return "package-manager";
    case InstallKind::Unmanaged: return "unmanaged";
  }
  return "unmanaged";
}

InstallKind decide_install_kind(const InstallFacts& facts) {
  // Comes before the marker test, so a marker somewhere under /usr cannot turn a packaged program
  // into a replaceable tree.
  if (in_system_folder(facts.executable)) return InstallKind::PackageManager;
  // For /opt/velto/bin/velto the root is /opt/velto, a user tree if marked; /usr/local/bin/velto
  // stays unmanaged even with a marker, as its root is shared.
  if (facts.in_marked_tree && facts.executable.parent_path().filename() == "bin" &&
      !shared_prefix(facts.executable.parent_path().parent_path()))
    return InstallKind::UserTree;
  return InstallKind::Unmanaged;
}

InstallFacts read_install_facts(const fs::path& executable) {
  InstallFacts facts;
  std::error_code error;
  // Resolving links lets a program started through a link elsewhere be judged by the tree it
  // really lies in. If that fails, the path is only tidied textually and links stay unresolved.
  facts.executable = fs::weakly_canonical(executable, error);
  if (error) facts.executable = executable.lexically_normal();
  if (facts.executable.parent_path().filename() == "bin")
    facts.in_marked_tree = check_install_marker(facts.executable.parent_path().parent_path()).has_value();
  return facts;
}

std::string describe_install(InstallKind kind, const fs::path& executable) {
  switch (kind) {
    case InstallKind::UserTree:
      return "[updater] Installed in " + executable.parent_path().parent_path().string() +
             ": new releases are downloaded and installed on request";
    case InstallKind::PackageManager:
      return "[updater] " + executable.string() +
             " belongs to the package manager: new releases are shown, and installed through it";
    case InstallKind::Unmanaged:
      return "[updater] " + executable.string() +
             " is not an installed tree (no velto-install.json beside its bin folder): new releases are shown only";
  }
  return {};
}

}  // namespace velto::updater
