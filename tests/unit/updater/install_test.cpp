// Installing packages over an install tree: the switch-over, and packages or
// places that must leave the installed program exactly as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/updater/package_install.hpp"
#include "fixtures.hpp"

namespace velto::updater {
namespace {

using namespace testing;
using Kind = TarEntry::Kind;

// Every file below a directory with its content (links by their target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A sorted map keyed by relative path makes two snapshots comparable whatever order the
  // directory is listed in. Permissions and times are not recorded.
  std::map<std::string, std::string> files;
  // By default this iterator does not descend into linked directories, so a link pointing upwards
  // cannot send it round in circles.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Works on the path text alone. fs::relative would resolve links first and file a link under
    // its target's name.
    const auto name = entry.path().lexically_relative(dir).string();
    // Links have to be tested first, because is_regular_file follows them and would record the
    // target's content instead.
    if (entry.is_symlink())
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      files[name] = read_file(entry.path());
    else
      files[name] = "<dir>";
  }
  return files;
}

// The tree sits at opt/velto and a separate folder at outside, both below dir, so one snapshot of
// dir covers the tree, its neighbours and the place hostile packages aim at.
class Install : public ::testing::Test {
 protected:
  // The paths below build on one another, dir to parent to root to target, so they must stay in
  // this order.
  TempDir dir;
  fs::path parent = dir.path() / "opt";
  fs::path root = parent / "velto";
  fs::path outside = dir.path() / "outside";
  InstallTarget target{root, "bin/velto"};

  // The outside folder has to exist, or an escaping write could fail merely for want of a
  // directory and the test would pass for the wrong reason.
  void SetUp() override {
    install_tree(root, "0.2.2");
    fs::create_directories(outside);
  }

  // The installed tree, its surroundings and everything else are unchanged.
  void expect_untouched(const std::map<std::string, std::string>& before) { EXPECT_EQ(snapshot(dir.path()), before); }
};

TEST_F(Install, SwitchesTheTreeOver) {
  auto entries = release_tree("0.3.0");
  entries.push_back({"lib", Kind::Dir, "", 0755});
  entries.push_back({"lib/libx.so.1", Kind::File, "x", 0644});
  entries.push_back({"lib/libx.so", Kind::Symlink, "libx.so.1"});
  // A target with ".." is fine as long as it stays inside: from share/velto two steps up is the
  // tree's root, then lib/libx.so, which leads on to libx.so.1. Reading up.so further down
  // therefore yields "x".
  entries.push_back({"share/velto/up.so", Kind::Symlink, "../../lib/libx.so"});
  // Unlike a symlink's, a hard link's target in a tar archive is counted from the archive's root,
  // hence bin/velto and not velto.
  entries.push_back({"bin/velto-again", Kind::Hardlink, "bin/velto"});
  // The mode asks for setuid and write access for everyone. Installing must drop both: 04777 loses
  // 04000 and 0022 and becomes 0755, compared exactly below.
  entries.push_back({"bin/setuid", Kind::File, "s", 04777});
  // Present only in the old tree. It must be gone afterwards, which shows that the tree is
  // replaced and not merged with the package.
  write_file(root / "old-only.txt", "from 0.2.2");

  const auto result = install_package(make_tar_gz(entries), target, "0.3.0");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(read_file(root / "bin/velto"), "#!/bin/sh\necho \"velto 0.3.0\"\n");
  EXPECT_NE(read_file(root / "velto-install.json").find("0.3.0"), std::string::npos);
  EXPECT_EQ(read_file(root / "share/velto/up.so"), "x");
  EXPECT_EQ(read_file(root / "bin/velto-again"), read_file(root / "bin/velto"));
  EXPECT_FALSE(fs::exists(root / "old-only.txt"));
  EXPECT_EQ(fs::status(root / "bin/setuid").permissions(), fs::perms(0755));
  // Nothing is left beside the tree: the old one is gone after the switch.
  EXPECT_EQ(std::distance(fs::directory_iterator(parent), fs::directory_iterator()), 1);
}

TEST_F(Install, RefusesHostilePackagesWithoutTouchingAnything) {
  const auto before = snapshot(dir.path());
  // Joined to another "../../" in the escaping link row. Counted from share/, the first of the
  // four steps reaches the tree's root and the other three climb above it.
  const std::string escape = "../../outside";
  // Appends the hostile entries to a complete, valid release, so that they are the only reason for
  // a refusal.
  auto with = [](std::vector<TarEntry> extra, const std::string& version = "0.3.0") {
    auto entries = release_tree(version);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
  };
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error;
  };
  // The chained links show why targets cannot be judged by their text: "self/.." looks like the
  // root itself, but self is ".", so following it and then going up leaves the tree. With a file
  // written through that chain, the expected error is already the failed unpacking of that file. A
  // hard link's target is held to the same ".." rule as an entry's path.
  const std::vector<Case> cases = {
      {"absolute path", with({{(outside / "pwned").string(), Kind::File, "x"}}), "absolute path"},
      {"dot-dot path", with({{"bin/../../../outside/pwned", Kind::File, "x"}}), "path with \"..\""},
      {"absolute link", with({{"share/etc", Kind::Symlink, outside.string()}}), "points to an absolute path"},
      {"escaping link", with({{"share/out", Kind::Symlink, "../../" + escape}}), "points outside the tree"},
      {"write through an escaping link",
       with({{"share/out", Kind::Symlink, "../.."}, {"share/out/outside/pwned", Kind::File, "x"}}),
       "points outside the tree"},
      {"escape through a chain of links", with({{"self", Kind::Symlink, "."}, {"up", Kind::Symlink, "self/.."}}),
       "link up points outside the tree"},
      {"write through a chain of links",
       with({{"self", Kind::Symlink, "."}, {"up", Kind::Symlink, "self/.."}, {"up/outside/pwned", Kind::File, "x"}}),
       "cannot unpack up/outside/pwned"},
      {"escaping hard link", with({{"bin/hl", Kind::Hardlink, "../outside/x"}}), "path with \"..\""},
      {"fifo", with({{"bin/pipe", Kind::Fifo, ""}}), "neither a file, a directory nor a link"},
      {"no marker", {{"bin/velto", Kind::File, "#!/bin/sh\n", 0755}}, "velto-install.json is missing"},
      {"other product",
       {{"velto-install.json", Kind::File, R"({"identifier":"org.other","version":"0.3.0"})"},
        {"bin/velto", Kind::File, "#!/bin/sh\n", 0755}},
       "names another product"},
      {"other version", release_tree("0.1.0"), "the package holds version 0.1.0, not 0.3.0"},
      {"no executable",
       {{"velto-install.json", Kind::File, R"({"identifier":"com.tryvelto.velto","version":"0.3.0"})"}},
       "no executable bin/velto"},
      {"program not executable",
       {{"velto-install.json", Kind::File, R"({"identifier":"com.tryvelto.velto","version":"0.3.0"})"},
        {"bin/velto", Kind::File, "#!/bin/sh\n", 0644}},
       "no executable bin/velto"},
  };
  // The tree is not rebuilt between cases, so anything a refused package left behind would show in
  // the comparison at the end of its round.
  for (const auto& c : cases) {
    const auto result = install_package(make_tar_gz(c.entries), target, "0.3.0");
    // Must be an ASSERT, because the lines below read error(), which exists only on failure.
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with("Failed to install update: ")) << result.error();
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    expect_untouched(before);
  }
}

TEST_F(Install, RefusesBrokenAndOversizedPackages) {
  const auto before = snapshot(dir.path());
  auto package = make_tar_gz(release_tree("0.3.0"));
  // Half of the bytes keep the gzip header intact, so the data is recognised and then ends too
  // early.
  const Bytes truncated(package.begin(), package.begin() + static_cast<long>(package.size() / 2));
  auto big = release_tree("0.3.0");
  // 4096 equal bytes compress to very little. The limit of 1024 must therefore count unpacked
  // bytes, not the package's size.
  big.push_back({"share/big", Kind::File, std::string(4096, 'x')});
  std::vector<TarEntry> many = release_tree("0.3.0");
  for (int i = 0; i < 20; ++i) many.push_back({"share/f" + std::to_string(i), Kind::File, "x"});
  std::string deep = "d";
  // Makes 41 nested folders, and the file f comes below them, far beyond the limit of 8.
  for (int i = 0; i < 40; ++i) deep += "/d";
  auto nested = release_tree("0.3.0");
  nested.push_back({deep + "/f", Kind::File, "x"});

  // The limits are lowered so that small packages can exceed them. The three size cases are each
  // built to break one limit, and the expected text tells which one was reported.
  InstallLimits small;
  small.max_unpacked_bytes = 1024;
  small.max_entries = 10;
  small.max_depth = 8;
  struct Case {
    const char* name;
    Bytes package;
    const char* error;
  };
  const Case cases[] = {
      {"truncated", truncated, "truncated gzip input"},
      {"not an archive", to_bytes("just some text that is not a tar archive"), "package archive"},
      {"empty", {}, "package archive"},
      {"too large unpacked", make_tar_gz(big), "unpacks to more than 1024 bytes"},
      {"too many entries", make_tar_gz(many), "more than 10 entries"},
      {"too deep", make_tar_gz(nested), "nested deeper than 8 levels"},
  };
  for (const auto& c : cases) {
    const auto result = install_package(c.package, target, "0.3.0", small);
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.name << ": " << result.error();
    expect_untouched(before);
  }
}

TEST_F(Install, OnlyReplacesAnInstalledTree) {
  // Leaves bin/velto in place, so the missing marker alone decides. The snapshot has to come after
  // this line, or the removal itself would count as a change.
  fs::remove(root / "velto-install.json");
  const auto before = snapshot(dir.path());
  const auto result = install_package(make_tar_gz(release_tree("0.3.0")), target, "0.3.0");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("is not an installed tree"), std::string::npos) << result.error();
  expect_untouched(before);
}

// Makes a directory unwritable even for root (immutable attribute), or at
// least for everyone else; tells whether it worked.
bool make_read_only(const fs::path& path) {
  const std::string chattr = "chattr +i '" + path.string() + "' 2>/dev/null";
  // Used when chattr is missing, not permitted or not supported by the file system. Mode bits do
  // not stop root, which is why the result is probed below.
  if (std::system(chattr.c_str()) != 0) fs::permissions(path, fs::perms(0555));
  const auto probe = path / ".probe";
  // With an error code, a refused create_directory returns false instead of throwing, and that
  // refusal is the outcome hoped for here.
  std::error_code error;
  if (fs::create_directory(probe, error)) {
    fs::remove(probe);
    return false;
  }
  return true;
}

// Undoes both ways of locking. The attribute must go first, since the mode of an immutable
// directory cannot be changed; chattr's result is ignored because the attribute may never have
// been set.
void make_writable(const fs::path& path) {
  const std::string chattr = "chattr -i '" + path.string() + "' 2>/dev/null";
  (void)std::system(chattr.c_str());
  fs::permissions(path, fs::perms(0755));
}

TEST_F(Install, FailsCleanlyInAReadOnlyLocation) {
  // Either the folder holding the tree or the tree itself cannot be changed:
  // the first fails before unpacking, the second at the switch.
  for (const auto& locked : {parent, root}) {
    // Taken anew for each round and before locking.
    const auto before = snapshot(dir.path());
    if (!make_read_only(locked)) {
      // Needed even though locking failed: the mode may already be 0555, and the temporary
      // directory still has to be removed. The skip then ends the whole test, including a round
      // not yet run.
      make_writable(locked);
      GTEST_SKIP() << "cannot make " << locked << " read-only here";
    }
    const auto result = install_package(make_tar_gz(release_tree("0.3.0")), target, "0.3.0");
    // Has to come before the first ASSERT, which leaves the function on failure and would
    // otherwise leave a locked directory that TempDir cannot clear.
    make_writable(locked);
    ASSERT_FALSE(result) << locked;
    EXPECT_TRUE(result.error().starts_with("Failed to install update: ")) << result.error();
    expect_untouched(before);
  }
}

// The root is the folder above bin, so /opt/velto/bin/velto gives /opt/velto. The first refused
// path has its program in src; the second is in bin but relative, with no tree named above it.
TEST(InstallTarget, IsTheTreeAboveTheBinFolder) {
  const auto target = install_target_for("/opt/velto/bin/velto");
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->root, "/opt/velto");
  EXPECT_EQ(target->executable_path(), "/opt/velto/bin/velto");
  EXPECT_FALSE(install_target_for("/work/build/src/velto"));
  EXPECT_FALSE(install_target_for("bin/velto"));
}

}  // namespace
}  // namespace velto::updater
