// The update package unpacker, as any bytes a package download may hold (the
// signature check comes first in the program; this is what stands behind it
// should a signed package be hostile or a key leak).
// Input: the package bytes (a tar archive, compressed or not).
// Runs against a scratch folder: <scratch>/opt/velto is an installed tree and
// <scratch>/outside a neighbour that must never change.
// Checks: after a refused package the installed tree, its surroundings and
// the neighbour are exactly as before and no staging folder is left; after an
// accepted one the tree holds the expected version and executable, every link
// in it resolves inside it, and nothing was left beside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "app/updater/package_install.hpp"
#include "support/checks.hpp"

using velto::fuzz::check;
namespace fs = std::filesystem;
namespace updater = velto::updater;

namespace {

constexpr const char* kVersion = "0.3.0";

std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& path, const std::string& text, fs::perms perms) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every entry below `dir` with its content (links by their target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto name = entry.path().lexically_relative(dir).string();
    if (entry.is_symlink())
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      entries[name] = read_text(entry.path());
    else
      entries[name] = "<dir>";
  }
  return entries;
}

class Scratch {
 public:
  Scratch() {
    const char* tmp = std::getenv("TMPDIR");
    root_ =
        fs::path(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") / ("velto-fuzz-archive-" + std::to_string(::getpid()));
    reset();
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // The installed tree of the previous version and its neighbour, afresh.
  void reset() {
    fs::remove_all(root_);
    write_text(tree() / "velto-install.json", R"({"identifier":"com.tryvelto.velto","version":"0.2.2"})",
               fs::perms(0644));
    write_text(tree() / "bin/velto", "#!/bin/sh\necho \"velto 0.2.2\"\n", fs::perms(0755));
    write_text(root_ / "outside/keep.txt", "neighbour", fs::perms(0644));
    before_ = snapshot(root_);
  }
  fs::path tree() const { return root_ / "opt/velto"; }
  const fs::path& root() const { return root_; }
  const std::map<std::string, std::string>& before() const { return before_; }

 private:
  fs::path root_;
  std::map<std::string, std::string> before_;
};

bool inside(const fs::path& path, const fs::path& root) {
  const auto relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const updater::InstallTarget target{scratch.tree(), "bin/velto"};
  // Small bounds: the fuzzer reaches them, and a run stays fast.
  updater::InstallLimits limits;
  limits.max_unpacked_bytes = 1 << 20;
  limits.max_entries = 200;
  limits.max_path_length = 256;
  limits.max_depth = 8;

  const auto installed = updater::install_package({data, size}, target, kVersion, limits);
  if (!installed) {
    check(installed.error().starts_with("Failed to install update: "), "an install error without its prefix");
    check(snapshot(scratch.root()) == scratch.before(), "a refused package changed the tree or its surroundings");
    return 0;
  }
  // Accepted: the new tree is in place, alone, and closed over its links.
  check(read_text(scratch.tree() / "velto-install.json").find(kVersion) != std::string::npos,
        "an accepted package holds another version");
  check(fs::is_regular_file(scratch.tree() / "bin/velto"), "an accepted package has no executable");
  check(std::distance(fs::directory_iterator(scratch.tree().parent_path()), fs::directory_iterator()) == 1,
        "something was left beside the installed tree");
  check(read_text(scratch.root() / "outside/keep.txt") == "neighbour", "an accepted package changed the neighbour");
  check(std::distance(fs::directory_iterator(scratch.root() / "outside"), fs::directory_iterator()) == 1,
        "an accepted package wrote into the neighbour");
  const fs::path base = fs::canonical(scratch.tree());
  for (const auto& entry : fs::recursive_directory_iterator(scratch.tree())) {
    if (!entry.is_symlink()) continue;
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(entry.path(), error);
    check(!error && inside(resolved, base), "an accepted package holds a link that leads outside");
  }
  scratch.reset();
  return 0;
}
