// How the program was installed, and what an update does for each kind: the
// decision, the tree's marker read from disk, and the updater outside a user
// tree (announce, never download or replace).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/updater/install_kind.hpp"
#include "app/updater/updater.hpp"
#include "fixtures.hpp"

namespace velto::updater {
namespace {

using namespace testing;

// The facts are typed in by hand, so no row needs anything on disk. Read together, the rows give
// the order of the rules: a path under /usr but not under /usr/local belongs to the package
// manager whatever the marker says. Elsewhere a marked tree with its program in bin/ is a user
// tree, unless its root is / or /usr/local.
TEST(InstallKindDecision, Table) {
  struct Case {
    const char* name;
    InstallFacts facts;
    InstallKind kind;
  };
  // Several rows differ only in the marker: /opt/velto/bin/velto is a user tree with it and
  // unmanaged without it, while /usr/bin/velto gives the same kind both times. /usrdata guards
  // against comparing a bare "/usr" text prefix instead of whole path components.
  const Case cases[] = {
      {"the release tarball unpacked into a folder of its own",
       {"/home/a/.local/opt/velto/bin/velto", true},
       InstallKind::UserTree},
      {"a marked tree under /opt", {"/opt/velto/bin/velto", true}, InstallKind::UserTree},
      {"a marked tree under /usr/local", {"/usr/local/velto/bin/velto", true}, InstallKind::UserTree},
      {"a folder whose name only begins like /usr", {"/usrdata/velto/bin/velto", true}, InstallKind::UserTree},
      {"the Debian package", {"/usr/bin/velto", false}, InstallKind::PackageManager},
      {"another package manager's folder in /usr", {"/usr/lib/velto/bin/velto", false}, InstallKind::PackageManager},
      {"a marker at /usr never lets /usr be swapped", {"/usr/bin/velto", true}, InstallKind::PackageManager},
      {"a marked tree inside /usr is the package manager's",
       {"/usr/lib/velto/bin/velto", true},
       InstallKind::PackageManager},
      {"a marker at /usr/local never lets /usr/local be swapped",
       {"/usr/local/bin/velto", true},
       InstallKind::Unmanaged},
      {"a marker at / never lets / be swapped", {"/bin/velto", true}, InstallKind::Unmanaged},
      {"installed from source into /usr/local", {"/usr/local/bin/velto", false}, InstallKind::Unmanaged},
      {"a build folder", {"/work/velto/build/src/platform/linux/velto", false}, InstallKind::Unmanaged},
      {"a tree without its marker", {"/opt/velto/bin/velto", false}, InstallKind::Unmanaged},
      {"a marker but the program outside bin/", {"/opt/velto/velto", true}, InstallKind::Unmanaged},
  };
  // Names are compared rather than enum values, so a failure prints readable text.
  for (const auto& c : cases)
    EXPECT_EQ(install_kind_name(decide_install_kind(c.facts)), install_kind_name(c.kind)) << c.name;
}

class InstallFactsOnDisk : public ::testing::Test {
 protected:
  TempDir dir;
};

// Except for the bare one, the trees start as complete installs and are then changed in one place,
// so an unmarked result comes from that change and not from some other missing piece.
TEST_F(InstallFactsOnDisk, TreeMarker) {
  install_tree(dir.path() / "ours", "0.2.2");
  install_tree(dir.path() / "other", "0.2.2");
  // Still well-formed JSON, so it must be turned down for what it says, unlike the broken marker
  // below.
  write_file(dir.path() / "other/velto-install.json", R"({"identifier":"org.example.other","version":"1.0.0"})");
  install_tree(dir.path() / "broken", "0.2.2");
  // read_install_facts hands back plain facts with no error beside them, so an unreadable marker
  // has to come out as unmarked.
  write_file(dir.path() / "broken/velto-install.json", "{");
  write_file(dir.path() / "bare/bin/velto", "x");
  // This tree keeps a valid marker and its own bin/velto. The program asked about is the second
  // copy next to the marker, so only its place can make the answer false.
  install_tree(dir.path() / "flat", "0.2.2");
  write_file(dir.path() / "flat/velto", "x");
  struct Case {
    const char* name;
    fs::path program;
    bool marked;
  };
  const Case cases[] = {
      {"a tree naming this product", dir.path() / "ours/bin/velto", true},
      {"a tree naming another product", dir.path() / "other/bin/velto", false},
      {"a broken marker", dir.path() / "broken/bin/velto", false},
      {"no marker", dir.path() / "bare/bin/velto", false},
      {"a program beside the marker, not in bin/", dir.path() / "flat/velto", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_install_facts(c.program).in_marked_tree, c.marked) << c.name;
  }
  // Seen through a link to its tree, the program still finds its marker.
  fs::create_directory_symlink(dir.path() / "ours", dir.path() / "link");
  EXPECT_TRUE(read_install_facts(dir.path() / "link/bin/velto").in_marked_tree);
  // Chains the disk reading and the decision. The temporary directory must not lie under /usr,
  // where the Table rows give PackageManager even to a marked tree.
  EXPECT_EQ(decide_install_kind(read_install_facts(dir.path() / "link/bin/velto")), InstallKind::UserTree);
}

// The updater outside a user tree, against a loopback update server.
class UpdaterOutsideAUserTree : public ::testing::TestWithParam<InstallKind> {
 protected:
  // The order of these members matters: keys and root are initialised from dir, so dir has to be
  // declared before them.
  TempDir dir;
  MinisignKeys keys = make_minisign_keys(dir.path() / "keys");
  LoopbackServer server;
  fs::path root = dir.path() / "usr";
  std::vector<std::string> out, err, announced;
  int restarts = 0;

  // The tree carries a valid marker and the old version, which gives the tests something to
  // compare with afterwards. Its folder is called usr but lies inside the temporary directory.
  void SetUp() override { install_tree(root, "0.2.2"); }

  // The hooks and the install target capture this fixture, so the returned updater must not
  // outlive it. The tests keep it as a local variable, which is destroyed before the fixture's
  // members.
  Updater make_updater() {
    UpdaterConfig c;
    c.manifest_url = server.url("/latest.json");
    c.public_key = keys.public_key;
    c.current_version = "0.2.2";
    c.platform_keys = {"linux-x86_64-tarball"};
    c.install_target = [this] { return InstallTarget{root, "bin/velto"}; };
    // The kind comes from the test parameter and is not worked out from root, so the same marked
    // tree serves both kinds.
    c.install_kind = GetParam();
    UpdaterHooks h;
    // The line arrives as a view; emplace_back makes a string of its own from it, which stays
    // valid after the hook returns.
    h.out = [this](std::string_view line) { out.emplace_back(line); };
    h.err = [this](std::string_view line) { err.emplace_back(line); };
    h.announce = [this](const std::string& version) -> std::expected<void, std::string> {
      announced.push_back(version);
      return {};
    };
    // Only counts the request, so that a wrong restart shows up as a number and the test process
    // keeps running.
    h.restart = [this](const fs::path&) { ++restarts; };
    return Updater(c, h);
  }
};

// Runs a check that finds 0.3.0 and then tries to install it twice. Download count, recorded hooks
// and the tree on disk together show that nothing beyond the announcement took place.
TEST_P(UpdaterOutsideAUserTree, AnnouncesTheReleaseWithoutDownloadingOrReplacingAnything) {
  // The package is real, reachable and properly signed, so a missing download cannot be blamed on
  // a bad package.
  const auto package = make_tar_gz(release_tree("0.3.0"));
  server.publish("/velto.tar.gz", std::string(package.begin(), package.end()), 200, "application/gzip");
  server.publish(
      "/latest.json",
      nlohmann::json{{"version", "0.3.0"},
                     {"platforms",
                      {{"linux-x86_64-tarball",
                        {{"url", server.url("/velto.tar.gz")}, {"signature", minisign_sign(keys, package)}}}}}}
          .dump());
  auto updater = make_updater();
  const auto checked = updater.check_for_updates();
  ASSERT_TRUE(checked) << checked.error();

  EXPECT_EQ(server.hits("/velto.tar.gz"), 0);
  EXPECT_EQ(announced, std::vector<std::string>{"0.3.0"});
  // Stops the test before out[1] and out[2] are read from a shorter list.
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(out[1], "Update available: 0.2.2 -> 0.3.0");
  EXPECT_EQ(out[2], "[updater] Emitted 'update-ready' event for v0.3.0");
  EXPECT_TRUE(err.empty());
  ASSERT_TRUE(updater.pending_release());
  EXPECT_EQ(updater.pending_release()->version, "0.3.0");

  // The refusal must tell the user which of the two situations applies, so the expected words
  // depend on the kind.
  const std::string wanted = GetParam() == InstallKind::PackageManager ? "package manager" : "not an installed tree";
  // Had the first refusal dropped the pending release, the second attempt would answer "No pending
  // update", as in the test below, and lack the version.
  for (int attempt = 0; attempt < 2; ++attempt) {  // the release stays announced
    const auto installed = updater.install_update();
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(wanted), std::string::npos) << installed.error();
    EXPECT_NE(installed.error().find("v0.3.0"), std::string::npos) << installed.error();
  }
  EXPECT_EQ(restarts, 0);
  EXPECT_NE(read_file(root / "velto-install.json").find("0.2.2"), std::string::npos);
  EXPECT_EQ(read_file(root / "bin/velto"), "#!/bin/sh\necho \"velto 0.2.2\"\n");
}

// The published version equals the current one, 0.2.2, and equal is not newer. The url and
// signature are dummies that only have to satisfy the manifest parser.
TEST_P(UpdaterOutsideAUserTree, NothingNewerMeansNothingPending) {
  server.publish("/latest.json", R"({"version": "0.2.2", "url": "http://127.0.0.1:1/x", "signature": "x"})");
  auto updater = make_updater();
  ASSERT_TRUE(updater.check_for_updates());
  EXPECT_TRUE(announced.empty());
  EXPECT_FALSE(updater.pending_release());
  EXPECT_EQ(updater.install_update().error(), "No pending update");
}

// Runs both tests above once for each kind, four runs in all.
INSTANTIATE_TEST_SUITE_P(Kinds, UpdaterOutsideAUserTree,
                         ::testing::Values(InstallKind::PackageManager, InstallKind::Unmanaged), [](const auto& info) {
                           // GoogleTest needs these suffixes to be unique and made of letters,
                           // digits and underscores. A third kind added to the values would also
                           // be called Unmanaged and clash, so extend this mapping with it.
                           return info.param == InstallKind::PackageManager ? std::string("PackageManager")
                                                                            : std::string("Unmanaged");
                         });

}  // namespace
}  // namespace velto::updater
