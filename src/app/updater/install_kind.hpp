#pragma once
// How the running program was installed, which decides what an update may do:
//
//   user tree        a folder of its own whose velto-install.json names this
//                    product, the program in its bin/ (the release tarball
//                    unpacked into ~/.local/opt/velto): the updater downloads a
//                    new release and, on request, replaces the tree and restarts.
//   package manager  a program in /usr (outside /usr/local), which only the
//                    package manager writes (the Debian package): a new release
//                    is announced, but updating is the package manager's job;
//                    nothing is downloaded or replaced.
//   unmanaged        anything else (a build folder, a copied program): a new
//                    release is announced; there is no tree to replace.
//
// The path decides rather than the package database, which belongs to dpkg
// alone: /usr is the distribution's on every Linux system, whichever package
// manager it runs. A marker at /usr never makes /usr a tree to replace.
#include <filesystem>
#include <string>
#include <string_view>

namespace velto::updater {

enum class InstallKind { UserTree, PackageManager, Unmanaged };

// "user-tree", "package-manager", "unmanaged": the answer of get_install_kind.
std::string_view install_kind_name(InstallKind kind);

// What the decision looks at.
struct InstallFacts {
  std::filesystem::path executable;  // the running program: absolute, links resolved
  bool in_marked_tree = false;       // it is <tree>/bin/NAME and <tree> holds our marker
};

InstallKind decide_install_kind(const InstallFacts& facts);

// Reads the facts about `executable` from the file system. A marker that
// cannot be read counts as absent.
InstallFacts read_install_facts(const std::filesystem::path& executable);

// One line for the log: the kind, where, and what updating means for it.
std::string describe_install(InstallKind kind, const std::filesystem::path& executable);

}  // namespace velto::updater
